package com.qz.risktest;

import android.app.Application;
import com.qz.mobile.risk.a.d;
import java.io.File;

/**
 * The SDK's own capture of the context at creation, seen from outside: which
 * Context methods it asks on each API level, and where the store files land.
 * One process per case; the API level comes from the properties file.
 */
public final class SdkCaptureSuite {
    private SdkCaptureSuite() {}

    static {
        Fixtures.loadLibrary();
    }

    private static void check(boolean api24) {
        File newDir = new File(Fixtures.workDir(), "new-data");
        File oldDir = new File(Fixtures.workDir(), "old-data");
        Application app = Fixtures.application(Fixtures.PACKAGE, newDir, oldDir.getAbsolutePath());
        long h = d.e30eee1(app);
        Check.isTrue(h != 0, "handle");
        Check.isTrue(app.calls.contains("getPackageName"), "package name asked");
        Check.isTrue(app.calls.contains("getPackageResourcePath"), "APK path asked");
        Check.equal(api24, app.calls.contains("getDataDir"), "getDataDir asked");
        Check.equal(api24 ? 0 : 1, app.packageManager.calls, "application info asked");
        d.eda9fef(h, "where", "here");
        File expected = api24 ? newDir : oldDir;
        File unexpected = api24 ? oldDir : newDir;
        Check.isTrue(new File(expected, "databases/.android.db").isFile(), "store under " + expected);
        Check.isTrue(!new File(unexpected, "databases").exists(), "nothing under " + unexpected);
    }

    @Case
    public static void api23() {
        check(false);
    }

    @Case
    public static void api24() {
        check(true);
    }
}
