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
    public static void otherSixteenAreBound() throws InterruptedException {
        boolean declared = false;
        for (java.lang.reflect.Method m : d.class.getDeclaredMethods()) {
            declared |= m.getName().equals("e643706");
        }
        Check.isTrue(!declared, "this run uses the host class without e643706");

        // An unbound native throws UnsatisfiedLinkError, so each call below
        // also shows that its method is bound; the checks show that it works.
        Check.equal("hello", d.e3d202a("risk.test.value"), "e3d202a");
        d.e63ee40(4);
        Check.isTrue(d.ec77e8b(4), "e63ee40 and ec77e8b");
        Check.isTrue(!d.ec77e8b(2), "ec77e8b outside the mask");
        long h = d.e30eee1(Fixtures.application(Fixtures.PACKAGE, new File(Fixtures.workDir(), "data")));
        Check.isTrue(h != 0, "e30eee1");
        Check.isTrue(d.e922a9b(h, "k-e922a9b", ""), "e922a9b of the empty text");
        Check.isTrue(!d.e922a9b(h, "k-e922a9b", "x"), "e922a9b of one byte");
        d.eda9fef(h, "key", "value");
        Check.equal("value", d.ef13fa9(h, "key"), "eda9fef and ef13fa9");
        d.e2d0e2f(h, "k-e2d0e2f", "n", "v");
        Check.equal("v", d.ef13fa9(h, "k-e2d0e2f:n"), "e2d0e2f");
        d.efa82dd(h, "k-efa82dd", "scene");
        Check.equal("scene", d.ef13fa9(h, "k-efa82dd:Scene"), "efa82dd");
        // No server answers: tokens degrade; the scene record is built.
        Fixtures.checkDegradeToken(d.e19e709(h, "k-e19e709", null), "k-e19e709", "e19e709");
        Fixtures.checkDegradeToken(d.ee29318(h, "k-ee29318", null), "k-ee29318", "ee29318");
        Check.isTrue(!d.e1fe8b6(h, "k-e1fe8b6", null, "x").isEmpty(), "e1fe8b6");
        d.e14f7fc(h, "k-e14f7fc", Fixtures.pairs("a", "1"));
        d.e5ba099(h, "k-e5ba099", null, 1000);
        // Delivery on, one event: it reaches the context each of the calls
        // above created.
        d.e9cb1c6(h);
        d.e513ceb(1000, 1, "m");
        String event = "/1000/1/m";
        Fixtures.awaitHostEvents("k-e922a9b" + event, "k-e2d0e2f" + event, "k-efa82dd" + event,
                "k-e19e709" + event, "k-ee29318" + event, "k-e1fe8b6" + event, "k-e14f7fc" + event,
                "k-e5ba099" + event);
    }
}
