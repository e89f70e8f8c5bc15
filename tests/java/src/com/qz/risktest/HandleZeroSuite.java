package com.qz.risktest;

import com.qz.mobile.risk.a.d;

/** Every native that takes a handle, given 0 ("no SDK"), before any SDK exists. */
public final class HandleZeroSuite {
    private HandleZeroSuite() {}

    static {
        Fixtures.loadLibrary();
    }

    @Case
    public static void zeroHandleGivesEmptyResults() {
        d.reset();
        String[] pairs = Fixtures.pairs("a", "1");
        Check.equal("", d.e1fe8b6(0, "k", pairs, "x"), "e1fe8b6");
        Check.equal("", d.ee29318(0, "k", pairs), "ee29318");
        Check.equal("", d.e19e709(0, "k", pairs), "e19e709");
        Check.equal("", d.e643706(0, "k", "n"), "e643706");
        Check.equal("", d.ef13fa9(0, "k"), "ef13fa9");
        d.e14f7fc(0, "k", pairs);
        Check.isTrue(!d.e922a9b(0, "k", ""), "e922a9b");
        d.e9cb1c6(0);
        d.e5ba099(0, "k", pairs, 10);
        d.efa82dd(0, "k", "scene");
        d.e2d0e2f(0, "k", "n", "v");
        d.eda9fef(0, "k", "v");
        Check.isTrue(d.calls.isEmpty(), "nothing reached the host: " + d.calls);
    }
}
