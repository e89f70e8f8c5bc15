package com.qz.risktest;

import android.app.Application;
import com.qz.mobile.risk.a.d;
import java.io.File;
import java.util.concurrent.CyclicBarrier;

/** "e30eee1" from several threads at once (a process of its own). */
public final class ConcurrentCreateSuite {
    private ConcurrentCreateSuite() {}

    static {
        Fixtures.loadLibrary();
    }

    @Case
    public static void exactlyOneHandle() throws Exception {
        final int n = 8;
        final long[] handles = new long[n];
        final CyclicBarrier barrier = new CyclicBarrier(n);
        Thread[] threads = new Thread[n];
        for (int i = 0; i < n; i++) {
            final int index = i;
            final Application app =
                    Fixtures.application("com.example.app" + i, new File(Fixtures.workDir(), "data" + i));
            threads[i] = new Thread(() -> {
                try {
                    barrier.await();
                } catch (Exception e) {
                    throw new RuntimeException(e);
                }
                handles[index] = d.e30eee1(app);
            });
            threads[i].start();
        }
        for (Thread thread : threads) {
            thread.join();
        }
        long winner = 0;
        int nonZero = 0;
        for (long h : handles) {
            if (h != 0) {
                nonZero++;
                winner = h;
            }
        }
        Check.equal(1, nonZero, "non-zero handles");
        Check.isTrue(d.e922a9b(winner, "k", ""), "the handle works");
    }
}
