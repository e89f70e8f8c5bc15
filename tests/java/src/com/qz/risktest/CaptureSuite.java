package com.qz.risktest;

import android.app.ActivityThread;
import android.app.AppGlobals;
import android.app.Application;
import java.io.File;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CyclicBarrier;

/**
 * The once-per-process capture of the application context (through
 * risk_jvm_testlib). Every case needs a process of its own; the API level
 * comes from the system properties file of the run.
 */
public final class CaptureSuite {
    private CaptureSuite() {}

    private static final String PKG = Fixtures.PACKAGE;

    private static File newDir() {
        return new File(Fixtures.workDir(), "new-data");
    }

    private static String oldDir() {
        return new File(Fixtures.workDir(), "old-data").getAbsolutePath();
    }

    private static List<String> captured() {
        return Arrays.asList(NativeProbe.captured());
    }

    private static List<String> expected(Application app, String dataDir) {
        return Arrays.asList(app.packageName, app.resourcePath, dataDir);
    }

    /** Run with API level 23: the data directory comes from the application info. */
    @Case
    public static void api23UsesApplicationInfo() {
        Application app = Fixtures.application(PKG, newDir(), oldDir());
        Check.isTrue(NativeProbe.capture(app), "capture");
        Check.equal(expected(app, oldDir()), captured(), "captured texts");
        Check.isTrue(!app.calls.contains("getDataDir"), "getDataDir not asked below API 24");
        Check.equal(1, app.packageManager.calls, "application info asked");
        Check.equal(captured(), Arrays.asList(NativeProbe.capturedByBridge()), "bridge texts");
        Check.isTrue(NativeProbe.hasAppContext(), "context kept");
    }

    /** Run with API level 24: getDataDir. */
    @Case
    public static void api24UsesGetDataDir() {
        Application app = Fixtures.application(PKG, newDir(), oldDir());
        Check.isTrue(NativeProbe.capture(app), "capture");
        Check.equal(expected(app, newDir().getAbsolutePath()), captured(), "captured texts");
        Check.equal(0, app.packageManager.calls, "application info not asked");
    }

    /** Run with API level 24: getDataDir yields null, the application info answers. */
    @Case
    public static void api24FallsBackWhenGetDataDirIsNull() {
        Application app = Fixtures.application(PKG, null, oldDir());
        Check.isTrue(NativeProbe.capture(app), "capture");
        Check.equal(expected(app, oldDir()), captured(), "captured texts");
        Check.isTrue(app.calls.contains("getDataDir"), "getDataDir asked first");
        Check.equal(1, app.packageManager.calls, "then the application info");
    }

    @Case
    public static void secondCaptureChangesNothing() {
        Application first = Fixtures.application(PKG, newDir(), oldDir());
        Application second = Fixtures.application("com.example.other", newDir(), oldDir());
        Check.isTrue(NativeProbe.capture(first), "first capture");
        List<String> before = captured();
        Check.isTrue(NativeProbe.capture(second), "second capture returns the first result");
        Check.equal(before, captured(), "texts unchanged");
        Check.isTrue(second.calls.isEmpty(), "second context never asked");
    }

    @Case
    public static void nullContextUsesCurrentApplication() {
        Application app = Fixtures.application(PKG, newDir(), oldDir());
        ActivityThread.current = app;
        AppGlobals.initial = Fixtures.application("com.example.other", newDir(), oldDir());
        Check.isTrue(NativeProbe.capture(null), "capture");
        Check.equal(PKG, captured().get(0), "package of ActivityThread's application");
    }

    @Case
    public static void nullContextFallsBackToAppGlobals() {
        ActivityThread.current = null;
        Application app = Fixtures.application(PKG, newDir(), oldDir());
        AppGlobals.initial = app;
        Check.isTrue(NativeProbe.capture(null), "capture");
        Check.equal(PKG, captured().get(0), "package of AppGlobals' application");
    }

    @Case
    public static void noApplicationFailsForGood() {
        ActivityThread.current = null;
        AppGlobals.initial = null;
        Check.isTrue(!NativeProbe.capture(null), "no context at all");
        Check.isTrue(!NativeProbe.hasAppContext(), "nothing kept");
        Application app = Fixtures.application(PKG, newDir(), oldDir());
        Check.isTrue(!NativeProbe.capture(app), "the first result sticks");
        Check.equal(Arrays.asList(null, null, null), captured(), "nothing captured");
    }

    @Case
    public static void throwingContextStillCaptures() {
        Application app = Fixtures.application(PKG, newDir(), oldDir());
        app.failing = true;
        Check.isTrue(NativeProbe.capture(app), "capture succeeds with missing texts");
        Check.equal(Arrays.asList(null, null, null), captured(), "texts missing");
        Check.equal(Arrays.asList("", "", ""), Arrays.asList(NativeProbe.capturedByBridge()),
                "bridge reports missing texts as empty");
    }

    @Case
    public static void concurrentFirstCapturesRunOnce() throws Exception {
        final Application[] apps = new Application[8];
        final boolean[] results = new boolean[apps.length];
        final CyclicBarrier barrier = new CyclicBarrier(apps.length);
        Thread[] threads = new Thread[apps.length];
        for (int i = 0; i < apps.length; i++) {
            apps[i] = Fixtures.application("com.example.app" + i, newDir(), oldDir());
            final int index = i;
            threads[i] = new Thread(() -> {
                try {
                    barrier.await();
                } catch (Exception e) {
                    throw new RuntimeException(e);
                }
                results[index] = NativeProbe.capture(apps[index]);
            });
            threads[i].start();
        }
        for (Thread thread : threads) {
            thread.join();
        }
        int asked = 0;
        for (int i = 0; i < apps.length; i++) {
            Check.isTrue(results[i], "capture " + i);
            if (!apps[i].calls.isEmpty()) {
                asked++;
                Check.equal(apps[i].packageName, captured().get(0), "package of the captured app");
            }
        }
        Check.equal(1, asked, "exactly one context captured");
    }
}
