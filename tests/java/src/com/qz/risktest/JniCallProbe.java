package com.qz.risktest;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Natives of risk_jvm_testlib that make one guarded JNI call each (see
 * jni_call_probes.cc) against Target. Every one answers with a text: the
 * value the call returned, "null", "true"/"false", or "<pending>" when the
 * call left a Java exception pending.
 */
public final class JniCallProbe {
    static {
        System.loadLibrary("risk_jvm_testlib");
    }

    private JniCallProbe() {}

    /** The class and object the guarded calls are made on. */
    public static final class Target {
        public String text = "field text";
        public int number = 41;
        public String nothing;

        public String echo(String s) {
            return "echo " + s;
        }

        public String fails(String s) {
            throw new IllegalStateException("fails");
        }

        public int twice(int n) {
            return 2 * n;
        }

        public int failsInt(int n) {
            throw new IllegalStateException("fails");
        }

        public static String staticEcho(String s) {
            return "static " + s;
        }

        public static String staticFails(String s) {
            throw new IllegalStateException("fails");
        }

        public static final List<String> recorded = Collections.synchronizedList(new ArrayList<>());

        public static void record(String s) {
            recorded.add(s);
        }

        public static void recordFails(String s) {
            throw new IllegalStateException("fails");
        }

        public static boolean isEven(int n) {
            return n % 2 == 0;
        }

        public static boolean isEvenFails(int n) {
            throw new IllegalStateException("fails");
        }

        public static int staticTwice(int n) {
            return 2 * n;
        }

        public static int staticFailsInt(int n) {
            throw new IllegalStateException("fails");
        }

        /** Bound by registerNative. */
        public static native int boundLater();
    }

    public static native String findClass(String name);

    public static native String getStaticMethodId(boolean nullClass, String name, String sig);

    public static native String callObjectMethod(Object obj, String name, String sig, String arg);

    public static native String callIntMethod(Object obj, String name, String sig, int def, int arg);

    public static native String callStaticObjectMethodByName(String className, String name, String sig,
            String arg);

    public static native String callStaticObjectMethodId(boolean nullClass, String name, String sig,
            String arg);

    public static native String callStaticVoidMethodId(boolean nullClass, String name, String sig, String arg);

    /** "true:value" when the call went through, "false:-1" when not. */
    public static native String callStaticIntMethodId(boolean nullClass, String name, String sig, int arg);

    public static native String getObjectField(Object obj, String name, String sig);

    public static native String getIntField(Object obj, String name, int def);

    public static native String callStaticBooleanMethodByName(String className, String name, String sig,
            boolean def, int arg);

    public static native String registerNative(boolean nullClass, String name, String sig, int count);

    public static native String arrayLength(Object array);

    public static native String arrayElement(String[] array, int index);

    public static native String isInstanceOf(Object obj, String className);
}
