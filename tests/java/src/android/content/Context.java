package android.content;

import android.content.pm.ApplicationInfo;
import android.content.pm.PackageManager;
import java.io.File;

/** Stand-in for the Android Context: only the members the library calls. */
public abstract class Context {
    public abstract String getPackageName();

    public abstract String getPackageResourcePath();

    public abstract File getDataDir();

    public abstract PackageManager getPackageManager();

    public abstract Context getApplicationContext();

    public abstract ApplicationInfo getApplicationInfo();
}
