package com.qz.risktest;

import java.util.Arrays;

/** The bridge's conversions against the real VM (through risk_jvm_testlib). */
public final class ConversionSuite {
    private ConversionSuite() {}

    private static byte[] bytes(int... values) {
        byte[] out = new byte[values.length];
        for (int i = 0; i < values.length; i++) {
            out[i] = (byte) values[i];
        }
        return out;
    }

    @Case
    public static void pairsToOptions() {
        Object[][] table = {
            // input pairs, expected flattened map (sorted by name)
            {new String[] {"a", "1", "a", "2", "b"}, new String[] {"a", "1"}},
            {new String[] {null, "x", "c", "3"}, new String[] {"c", "3"}},
            {new String[] {"x"}, new String[] {}},
            {new String[] {}, new String[] {}},
            {null, new String[] {}},
            {new String[] {"a", null, "b", "2"}, new String[] {"b", "2"}},
            {new String[] {"k", ""}, new String[] {"k", ""}},
            {new String[] {"z", "1", "KEY_A", "2", "y", "\u0000"},
                new String[] {"KEY_A", "2", "y", "\u0000", "z", "1"}},
        };
        for (Object[] row : table) {
            String[] input = (String[]) row[0];
            String[] got = NativeProbe.pairsToOptions(input);
            Check.equal(Arrays.asList((String[]) row[1]), Arrays.asList(got),
                    "pairs " + (input == null ? "null" : Arrays.asList(input)));
        }
    }

    @Case
    public static void javaStringsRoundTripExactly() {
        String[] table = {
            "", "abc", "\u0000", "a\u0000b", "\uFFFF", "\uFFFE", "\u00e9\u4e2d\u0080\u07ff\u0800",
            "\uD83D\uDE00", "x\uD83D\uDE00y", "\uD800", "\uDC00x", "\uDBFF\uDFFF",
            "\uDE00\uD83D",
        };
        for (String s : table) {
            Check.equal(s, NativeProbe.roundTrip(s), "round trip of " + Check.show(s));
            Check.equal(s, NativeProbe.copyJava(s), "copyJavaString of " + Check.show(s));
        }
        Check.isNull(NativeProbe.roundTrip(null), "null string");
        Check.isNull(NativeProbe.copyJava(null), "copyJavaString of null");
        Check.equalBytes(new byte[0], NativeProbe.modifiedUtf8(null), "null converts to empty");
    }

    @Case
    public static void javaStringsAreModifiedUtf8() {
        Check.equalBytes(bytes(0xC0, 0x80), NativeProbe.modifiedUtf8("\u0000"), "U+0000");
        Check.equalBytes(bytes(0xEF, 0xBF, 0xBF), NativeProbe.modifiedUtf8("\uFFFF"), "U+FFFF");
        Check.equalBytes(bytes(0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80),
                NativeProbe.modifiedUtf8("\uD83D\uDE00"), "supplementary character");
    }

    @Case
    public static void nativeBytesDecode() {
        Object[][] table = {
            {bytes(), ""},
            {null, ""},
            {bytes(0x61, 0x62), "ab"},
            {bytes(0xF0, 0x9F, 0x98, 0x80), "\uD83D\uDE00"},
            {bytes(0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80), "\uD83D\uDE00"},
            {bytes(0xC0, 0x80), "\u0000"},
            {bytes(0xEF, 0xBF, 0xBF), "\uFFFF"},
            {bytes(0xFF), "\uFFFD"},
            {bytes(0x61, 0xFF, 0x62), "a\uFFFDb"},
            {bytes(0xE2, 0x82), "\uFFFD"},
            {bytes(0xE2, 0x82, 0x41), "\uFFFDA"},
            {bytes(0xC0, 0xAF), "\uFFFD\uFFFD"},
            {bytes(0xE0, 0x80, 0xAF), "\uFFFD\uFFFD\uFFFD"},
            {bytes(0xF4, 0x90, 0x80, 0x80), "\uFFFD\uFFFD\uFFFD\uFFFD"},
            {bytes(0x61, 0x00, 0x62), "a"},
            {bytes(0x00, 0x62), ""},
        };
        for (Object[] row : table) {
            byte[] input = (byte[]) row[0];
            Check.equal(row[1], NativeProbe.decode(input),
                    "decode " + (input == null ? "null" : Arrays.toString(input)));
        }
        Check.isNull(NativeProbe.decodeCString(null), "newJavaString of null");
        Check.equal("a", NativeProbe.decodeCString(bytes(0x61, 0x00, 0x62)), "newJavaString stops at NUL");
        Check.equal("\uFFFD", NativeProbe.decodeCString(bytes(0xFF)), "newJavaString decodes too");
    }

    @Case
    public static void byteArraysKeepEveryByte() {
        byte[][] table = {bytes(), bytes(0), bytes(0, 1, 0, 0xFF, 0), bytes(0xC0, 0x80, 0xFF)};
        for (byte[] input : table) {
            Check.equalBytes(input, NativeProbe.copyBytes(input), "bytes " + Arrays.toString(input));
        }
        Check.equalBytes(new byte[0], NativeProbe.copyBytes(null), "null array gives empty bytes");
    }

    /** Java's own modified UTF-8 of s (DataOutputStream.writeUTF without its length). */
    private static byte[] javaModifiedUtf8(String s) throws java.io.IOException {
        java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
        new java.io.DataOutputStream(out).writeUTF(s);
        byte[] all = out.toByteArray();
        return Arrays.copyOfRange(all, 2, all.length);
    }

    @Case
    public static void shortAndLongTextsConvertAlike() throws java.io.IOException {
        // Texts up to 64 UTF-16 units are converted natively, longer ones
        // by the JVM: both give the JVM's modified UTF-8.
        String[] pieces = {"a", "\u0000", "\u00e9", "\u07ff", "\u0800", "\uFFFF", "\uD83D\uDE00", "\uDC00", "\uD800"};
        for (String piece : pieces) {
            for (int units : new int[] {63, 64, 65, 66, 200}) {
                StringBuilder text = new StringBuilder();
                while (text.length() < units) {
                    text.append(piece);
                }
                String s = text.substring(0, units);
                Check.equalBytes(javaModifiedUtf8(s), NativeProbe.modifiedUtf8(s),
                        units + " units of " + Check.show(piece));
                Check.equal(s, NativeProbe.roundTrip(s), "round trip of " + units + " units of " + Check.show(piece));
            }
        }
    }
}
