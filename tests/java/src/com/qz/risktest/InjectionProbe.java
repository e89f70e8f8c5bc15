package com.qz.risktest;

/**
 * Natives of risk_jvm_testlib that drive the injection checks from the JVM
 * (tests/java/native/injection_probes.cc). Findings and events come back as
 * "code message" lines.
 */
public final class InjectionProbe {
    static {
        System.loadLibrary("risk_jvm_testlib");
    }

    private InjectionProbe() {}

    /** Installs the load monitor (once); one line per target: group, symbol, status, prologue. */
    public static native String[] installMonitor();

    /** The monitor's gate (what injectionScanStarted is to the schedule). */
    public static native void setReporting(boolean on);

    /** Records every INJECT event from now on. */
    public static native void startRecording();

    public static native String[] events();

    public static native void clearEvents();

    /** Step 4: I2 to I6 with the JNI host bridge and this privacy mask. */
    public static native void runStartupScans(long privacyMask);

    public static native String[] scanLoadedLibraries();

    public static native String[] scanMemoryMaps();

    public static native String[] scanEntryPoints();

    public static native String[] scanJavaHookFrameworks();

    /** I6 with one more framework method that must not be native. */
    public static native String[] scanJavaHookFrameworksWithMethod(String jniClass, String method, String signature);

    public static native String[] scanAgentPackages();

    /** dlopen(path, mode): "loaded=0|1 errno=N error=TEXT" (errno set to 4321 before). */
    public static native String dlopenResult(String path, int mode);

    /**
     * Drops every reference to the loaded library whose path holds name (the
     * JVM's included): "absent", or "mapped=0|1" afterwards.
     */
    public static native String dropLibrary(String name);

    /** pthread_create with this stack size (0: default): "result=N errno=N ran=N". */
    public static native String pthreadCreateResult(long stackSize);

    /** dlopen(name) called from the library at callerPath; true when it loaded. */
    public static native boolean openByNameFrom(String callerPath, String name);

    public static native boolean startThreadFromAnonymousCode();

    /** libc's code page of access made writable and executable (or not again). */
    public static native boolean libcCodeWritable(boolean on);

    /** An inline hook of our own engine on libc's access (or its removal). */
    public static native boolean hookLibcAccess(boolean on);

    /** An anonymous copy of the file's ELF header before anonymous code; null unmaps it. */
    public static native boolean anonymousElfImage(String path);
}
