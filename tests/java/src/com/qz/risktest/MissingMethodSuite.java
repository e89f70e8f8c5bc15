package com.qz.risktest;

import android.app.Application;
import com.qz.mobile.risk.a.d;
import java.io.File;

/**
 * Runs against a host class that lacks the native "e643706": the library
 * loads, the other sixteen natives are bound and work.
 */
public final class MissingMethodSuite {
    private MissingMethodSuite() {}

    static {
        Fixtures.loadLibrary();
    }

    @Case
    public static void otherSixteenAreBound() {
        boolean declared = false;
        for (java.lang.reflect.Method m : d.class.getDeclaredMethods()) {
            declared |= m.getName().equals("e643706");
        }
        Check.isTrue(!declared, "this run uses the host class without e643706");

        Check.equal("hello", d.e3d202a("risk.test.value"), "e3d202a");
        d.e63ee40(4);
        Check.isTrue(d.ec77e8b(4), "e63ee40 and ec77e8b");
        long h = d.e30eee1(Fixtures.application(Fixtures.PACKAGE, new File(Fixtures.workDir(), "data")));
        Check.isTrue(h != 0, "e30eee1");
        Check.isTrue(d.e922a9b(h, "k", ""), "e922a9b");
        d.e14f7fc(h, "k", Fixtures.pairs("a", "1"));
        d.eda9fef(h, "key", "value");
        Check.equal("value", d.ef13fa9(h, "key"), "eda9fef and ef13fa9");
        d.e2d0e2f(h, "k", "n", "v");
        Check.equal("v", d.ef13fa9(h, "k:n"), "e2d0e2f");
        d.efa82dd(h, "k", "scene");
        Check.equal("scene", d.ef13fa9(h, "k:Scene"), "efa82dd");
        Check.isTrue(d.e19e709(h, "k", null) != null, "e19e709");
        Check.isTrue(d.ee29318(h, "k", null) != null, "ee29318");
        Check.isTrue(d.e1fe8b6(h, "k", null, "x") != null, "e1fe8b6");
        d.e5ba099(h, "k", null, 1000);
        d.e9cb1c6(h);
        d.e513ceb(1000, 1, "m");
    }
}
