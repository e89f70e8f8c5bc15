package com.qz.risktest;

import android.app.Application;
import com.qz.mobile.risk.a.d;
import java.io.File;

/**
 * Every native while every Java method that the library calls throws (or
 * returns null): no native call lets a Java exception escape, and the run
 * shows no JNI check warning. One process per case.
 */
public final class HostFailureSuite {
    private HostFailureSuite() {}

    static {
        Fixtures.loadLibrary();
    }

    private static void callEverything(Application app) throws Exception {
        long h = d.e30eee1(app);
        Check.isTrue(h != 0, "creation survives a failing host");
        String[] pairs = Fixtures.pairs("KEY_DELAY_MS_TIME", "50", "a", "b");
        d.e3d202a("risk.test.value");
        d.e14f7fc(h, "fail-app", pairs);
        d.e922a9b(h, "fail-app", "text");
        d.e63ee40(-1L);
        d.ec77e8b(1);
        d.eda9fef(h, "k", "v");
        d.ef13fa9(h, "k");
        d.e2d0e2f(h, "fail-app", "n", "v");
        d.e643706(h, "fail-app", "n");
        d.efa82dd(h, "fail-app", "scene");
        d.e19e709(h, "fail-app", pairs);
        d.ee29318(h, "fail-app", pairs);
        d.e1fe8b6(h, "fail-app", pairs, "extra");
        d.e5ba099(h, "fail-app", pairs, 0);
        d.e9cb1c6(h);
        d.e513ceb(1000, 9, "to a failing host");
        d.e2d0e2f(h, "fail-app", "n", "");
        // The event reaches the host on a native thread; wait until it did.
        boolean delivered = Check.eventually(30_000, () -> d.calls.contains("f4887c4"));
        Check.isTrue(delivered, "event handed to the host: " + d.calls);
        Check.isTrue(d.e30eee1(app) == 0, "second creation still refused");
    }

    @Case
    public static void everyHostMethodThrows() throws Exception {
        d.reset();
        d.throwAll = true;
        Application app = Fixtures.application(Fixtures.PACKAGE, new File(Fixtures.workDir(), "data"));
        app.failing = true;
        callEverything(app);
        Check.isTrue(d.calls.contains("fa04a0b") && d.calls.contains("f54d3eb"),
                "host values asked at creation: " + d.calls);
    }

    @Case
    public static void everyHostMethodReturnsNull() throws Exception {
        d.reset();
        d.nullAll = true;
        Application app = Fixtures.application(Fixtures.PACKAGE, null, null);
        app.packageName = null;
        app.resourcePath = null;
        callEverything(app);
    }
}
