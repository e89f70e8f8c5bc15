package android.app;

import android.content.Context;
import android.content.pm.ApplicationInfo;
import android.content.pm.PackageManager;
import java.io.File;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Stand-in for the Android Application. Tests set the public fields; every
 * call is recorded in {@link #calls}; with {@link #failing} set every method
 * throws.
 */
public class Application extends Context {
    public volatile String packageName;
    public volatile String resourcePath;
    public volatile File dataDir;
    public volatile PackageManager packageManager;
    /** What getApplicationInfo answers (null when not set). */
    public volatile ApplicationInfo applicationInfo;
    public volatile boolean failing;
    public final List<String> calls = Collections.synchronizedList(new ArrayList<>());

    private void enter(String method) {
        calls.add(method);
        if (failing) {
            throw new IllegalStateException("Application." + method + " fails");
        }
    }

    @Override
    public String getPackageName() {
        enter("getPackageName");
        return packageName;
    }

    @Override
    public String getPackageResourcePath() {
        enter("getPackageResourcePath");
        return resourcePath;
    }

    @Override
    public File getDataDir() {
        enter("getDataDir");
        return dataDir;
    }

    @Override
    public PackageManager getPackageManager() {
        enter("getPackageManager");
        return packageManager;
    }

    @Override
    public ApplicationInfo getApplicationInfo() {
        enter("getApplicationInfo");
        return applicationInfo;
    }

    @Override
    public Context getApplicationContext() {
        enter("getApplicationContext");
        return this;
    }
}
