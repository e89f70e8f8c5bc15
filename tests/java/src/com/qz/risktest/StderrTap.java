package com.qz.risktest;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;

/**
 * What the native side logs while a block of a test runs: the process's
 * standard error goes to a file until stop(), which restores it (copying the
 * captured text there too) and returns the text. One tap at a time.
 */
public final class StderrTap implements AutoCloseable {
    static {
        System.loadLibrary("risk_jvm_testlib");
    }

    private static native boolean start(String path);

    private static native void stop();

    private final File file;
    private boolean open;

    public StderrTap(String name) {
        file = new File(Fixtures.workDir(), name + ".stderr");
        open = start(file.getAbsolutePath());
        Check.isTrue(open, "standard error tapped into " + file);
    }

    /** Restores standard error; the text logged meanwhile. */
    public String text() throws IOException {
        close();
        return new String(Files.readAllBytes(file.toPath()), StandardCharsets.ISO_8859_1);
    }

    @Override
    public void close() {
        if (open) {
            stop();
            open = false;
        }
    }

    /** Lines of text containing part. */
    public static int countLines(String text, String part) {
        int n = 0;
        for (String line : text.split("\n", -1)) {
            if (line.contains(part)) {
                n++;
            }
        }
        return n;
    }
}
