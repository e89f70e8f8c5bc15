package com.qz.risktest;

import com.qz.mobile.risk.a.d;

/** Attachment of native threads to the VM (through risk_jvm_testlib). */
public final class AttachSuite {
    private AttachSuite() {}

    @Case
    public static void nativeThreadAttachesOnceAsDaemonAndDetaches() {
        NativeProbe.seen.clear();
        String report = NativeProbe.nativeThreadScopes();
        // -2 is JNI_EDETACHED, 0 JNI_OK: the outer scope attached, the inner
        // one found the thread attached, and closing the outer one detached.
        Check.equal("before=-2 outer=1 inner=0 mid=0 after=-2", report, "scope report");
        Check.equal(2, NativeProbe.seen.size(), "callbacks");
        NativeProbe.Seen outer = NativeProbe.seen.get(0);
        NativeProbe.Seen inner = NativeProbe.seen.get(1);
        Check.isTrue(outer.thread == inner.thread, "both scopes run on one attachment");
        Check.isTrue(outer.thread != Thread.currentThread(), "a thread of its own");
        Check.isTrue(outer.daemon && inner.daemon, "attached as a daemon");
        Check.isTrue(!outer.thread.isAlive(), "the Java thread ended with the detach");
    }

    @Case
    public static void javaThreadKeepsItsAttachment() {
        Check.equal("attached=0 same=1 after=0", NativeProbe.callerThreadScope(), "caller scope");
    }

    @Case
    public static void withJniEnvRunsTheFunctionOnANativeThread() {
        Check.equal(42, NativeProbe.withJniEnvOnNativeThread(), "withJniEnv result");
    }

    @Case
    public static void noVmMeansNoEnvironment() {
        Check.isTrue(NativeProbe.scopeWithoutVm(), "scope without a VM");
        Check.equal("attached=0 same=1 after=0", NativeProbe.callerThreadScope(), "VM restored");
    }

    @Case
    public static void hostCallsOnANativeThread() {
        Check.isTrue(NativeProbe.bindHostClass(), "host class");
        d.reset();
        d.texts.put("fc98f3d", "T");
        String report = NativeProbe.hostCallsOnNativeThread();
        Check.equal("before=-2 single=T afterSingle=-2 scope=yes during=0,0 after=-2", report,
                "host-call report");
        Check.equal(1, d.events.size(), "event delivered from the native thread");
        Check.equal("thread-app/2/3/from native thread", d.events.get(0).toString(), "event");
    }
}
