package com.qz.risktest;

import java.io.File;
import java.nio.file.Files;

/**
 * Two instances of one package under two user ids, each in a JVM of its
 * own (two_instances.sh starts the first, waits for its ready file, then
 * starts the second): each reports the other (M1).
 */
public final class MultiInstanceSuite {
    private MultiInstanceSuite() {}

    static {
        Fixtures.loadLibrary();
    }

    static final String PACKAGE = "com.example.riskhost.twice";

    @Case
    public static void first() throws Exception {
        CheckProcess.start(PACKAGE);
        CheckProcess.awaitThread("risk-mi-listen", true, 30_000);
        Files.write(new File(System.getProperty("risk.ready.file")).toPath(), new byte[0]);
        String expected = "7/2/instance under uid " + System.getProperty("risk.other.uid") + " (pid ";
        CheckProcess.awaitEvent(expected, 60_000);
        String seen = CheckProcess.events().toString().replaceAll("\\(pid [0-9]+\\) made itself known", "(pid ");
        Check.equal("[" + expected + "]", seen, "only M1, reported by the listener");
    }

    @Case
    public static void second() throws Exception {
        CheckProcess.start(PACKAGE);
        String expected = "7/2/instance under uid " + System.getProperty("risk.other.uid") + " (pid ";
        CheckProcess.awaitEvent(expected, 30_000);
        String seen = CheckProcess.events().toString().replaceAll("\\(pid [0-9]+\\) already running", "(pid ");
        Check.equal("[" + expected + "]", seen, "only M1, reported by the checker");
        CheckProcess.awaitThread("risk-mi-listen", false, 30_000);
    }
}
