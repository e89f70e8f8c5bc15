package com.qz.risktest;

import java.util.Arrays;
import java.util.Objects;

/** Assertions of the JVM tests; a failure throws AssertionError. */
public final class Check {
    private Check() {}

    public static void fail(String message) {
        throw new AssertionError(message);
    }

    public static void isTrue(boolean condition, String what) {
        if (!condition) {
            fail(what);
        }
    }

    public static void equal(Object expected, Object actual, String what) {
        if (!Objects.equals(expected, actual)) {
            fail(what + ": expected <" + show(expected) + "> but was <" + show(actual) + ">");
        }
    }

    public static void equalBytes(byte[] expected, byte[] actual, String what) {
        if (!Arrays.equals(expected, actual)) {
            fail(what + ": expected " + Arrays.toString(expected) + " but was " + Arrays.toString(actual));
        }
    }

    public static void isNull(Object actual, String what) {
        if (actual != null) {
            fail(what + ": expected null but was <" + show(actual) + ">");
        }
    }

    /** Java string with every char outside printable ASCII as \\uXXXX. */
    public static String show(Object value) {
        if (!(value instanceof String)) {
            return String.valueOf(value);
        }
        StringBuilder out = new StringBuilder();
        for (char c : ((String) value).toCharArray()) {
            if (c >= 0x20 && c < 0x7f) {
                out.append(c);
            } else {
                out.append(String.format("\\u%04X", (int) c));
            }
        }
        return out.toString();
    }

    /** Waits until the condition holds, for at most the given milliseconds. */
    public static boolean eventually(long millis, java.util.function.BooleanSupplier condition)
            throws InterruptedException {
        long deadline = System.nanoTime() + millis * 1_000_000L;
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > deadline) {
                return false;
            }
            Thread.sleep(5);
        }
        return true;
    }
}
