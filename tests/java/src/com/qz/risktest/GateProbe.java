package com.qz.risktest;

/**
 * Natives of risk_jvm_testlib that misuse JNI on purpose (see gate_probes.cc):
 * the runs of GateProbeSuite must each fail the JVM wrapper's output check.
 */
public final class GateProbe {
    static {
        System.loadLibrary("risk_jvm_testlib");
    }

    private GateProbe() {}

    /** Calls throwNow, makes one more JNI call, returns with the exception pending. */
    public static native void callWithExceptionPending();

    /** Replaces the VM's SIGSEGV handler by a forwarding one; true when done. */
    public static native boolean replaceSegvHandler();

    /** One JNI call inside Get/ReleasePrimitiveArrayCritical; the array's length. */
    public static native int callInsideCriticalRegion(byte[] array);

    /** Thrown into callWithExceptionPending. */
    public static final class ProbeException extends RuntimeException {
        ProbeException() {
            super("thrown on purpose");
        }
    }

    static void throwNow() {
        throw new ProbeException();
    }
}
