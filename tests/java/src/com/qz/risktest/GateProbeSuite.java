package com.qz.risktest;

import java.io.BufferedReader;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * Runs that misuse JNI in ways the JVM only reports in its output. Each case
 * passes as far as the runner is concerned; the JVM wrapper must still fail
 * the run on what the JVM printed (ctest's gate.* tests check that it does).
 */
public final class GateProbeSuite {
    private GateProbeSuite() {}

    @Case
    public static void exceptionLeftPending() {
        try {
            GateProbe.callWithExceptionPending();
            Check.fail("the probe's exception reaches Java");
        } catch (GateProbe.ProbeException expected) {
            // The exception was pending across a JNI call: -Xcheck:jni says so.
        }
    }

    @Case
    public static void segvHandlerReplaced() throws IOException, InterruptedException {
        Check.isTrue(GateProbe.replaceSegvHandler(), "handler replaced");
        // The VM checks its signal handlers periodically; wait (reading this
        // process's own output, which the wrapper keeps in a file) until it
        // has reported the replacement.
        Check.isTrue(ownOutputShows("SIGSEGV handler", 60_000), "the VM noticed the new handler");
    }

    @Case
    public static void jniCallInsideCriticalRegion() {
        Check.equal(3, GateProbe.callInsideCriticalRegion(new byte[3]), "length seen inside the region");
    }

    /** Whether a line of standard output contains text, waiting up to millis for it. */
    private static boolean ownOutputShows(String text, long millis) throws IOException, InterruptedException {
        Check.isTrue(Files.isRegularFile(Paths.get("/proc/self/fd/1")),
                "standard output is a file (as run_jvm_test.sh runs the JVM)");
        long deadline = System.nanoTime() + millis * 1_000_000L;
        try (BufferedReader in = new BufferedReader(new InputStreamReader(
                new FileInputStream("/proc/self/fd/1"), StandardCharsets.UTF_8))) {
            while (true) {
                String line = in.readLine();
                if (line != null) {
                    if (line.contains(text)) {
                        return true;
                    }
                    continue;
                }
                if (System.nanoTime() > deadline) {
                    return false;
                }
                Thread.sleep(20);
            }
        }
    }
}
