package com.qz.risktest;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Native methods of the test-only library risk_jvm_testlib, which exposes the
 * bridge's helpers (attachment, conversions, context capture, host calls)
 * for checks against a real VM.
 */
public final class NativeProbe {
    static {
        System.loadLibrary("risk_jvm_testlib");
    }

    private NativeProbe() {}

    /** Binds the host class com.qz.mobile.risk.a.d for the host calls. */
    public static native boolean bindHostClass();

    // conversions
    public static native String[] pairsToOptions(String[] pairs);

    /** toJavaString(toStdString(s)). */
    public static native String roundTrip(String s);

    /** toStdString(s) as bytes. */
    public static native byte[] modifiedUtf8(String s);

    /** toJavaString(fromByteArray(bytes)). */
    public static native String decode(byte[] bytes);

    /** newJavaString of the bytes as a NUL-terminated text (null for null). */
    public static native String decodeCString(byte[] bytes);

    /** toByteArray(fromByteArray(bytes)). */
    public static native byte[] copyBytes(byte[] bytes);

    /** newJavaString(copyJavaString(s)). */
    public static native String copyJava(String s);

    // attachment

    /** Two nested scopes on a new native thread; see probe_natives.cc. */
    public static native String nativeThreadScopes();

    /** A scope on the calling (Java) thread. */
    public static native String callerThreadScope();

    /** withJniEnv on a new native thread: 42 when the function ran with an environment. */
    public static native int withJniEnvOnNativeThread();

    /** True when a scope without a Java VM yields no environment. */
    public static native boolean scopeWithoutVm();

    // context capture
    public static native boolean capture(Object context);

    /** {packageName, apkPath, dataDir} as captured (null when missing). */
    public static native String[] captured();

    public static native boolean hasAppContext();

    // host bridge
    public static native Object[] post(String url, byte[] body);

    public static native void notifyEvent(String appKey, int type, int code, String message);

    public static native void situationReply(String appKey, String reply);

    public static native Integer hostNumber();

    public static native String hostString(String method);

    public static native boolean mirrorPut(int mirror, String key, String value);

    public static native String mirrorGet(int mirror, String key);

    public static native boolean mirrorRemove(int mirror, String key);

    /** Host calls on a new native thread, with and without an outer scope. */
    public static native String hostCallsOnNativeThread();

    /** {packageName, apkPath, dataDir} as the host bridge reports them. */
    public static native String[] capturedByBridge();

    // server exchange

    /** The SDK version text of the build. */
    public static native String versionText();

    /**
     * The packed token request for the entries {key, value, key, value, ...},
     * with the header of an SDK object holding the package name and the
     * build's version text.
     */
    public static native byte[] tokenRequest(String appKey, String packageName, String[] entries);

    /**
     * Exchanges the body with the server at url resolved against the token
     * path, as an SDK object with the package name and the build's version
     * text, posting through the host class. algorithm is the value of the
     * "KEY_MANAGER_ALGORITHM" option (null: no option). Runs on a new native
     * thread when onNativeThread is set. Returns {Integer code, byte[] reply},
     * the reply null unless the code is 0.
     */
    public static native Object[] exchange(String appKey, String packageName, String url,
            String algorithm, byte[] body, boolean onNativeThread);

    /** The token of a plain token reply, or null when the reply holds none. */
    public static native String tokenOfReply(byte[] reply);

    // callbacks from native threads

    /** A Java thread seen by onNativeThread, with its daemon flag at that moment. */
    public static final class Seen {
        public final Thread thread;
        public final boolean daemon;

        Seen(Thread thread, boolean daemon) {
            this.thread = thread;
            this.daemon = daemon;
        }
    }

    public static final List<Seen> seen = Collections.synchronizedList(new ArrayList<>());

    public static void onNativeThread() {
        Thread current = Thread.currentThread();
        seen.add(new Seen(current, current.isDaemon()));
    }
}
