package android.content.pm;

/** Stand-in for android.content.pm.ApplicationInfo. */
public class ApplicationInfo {
    /** The application is debuggable (android:debuggable). */
    public static final int FLAG_DEBUGGABLE = 2;

    public String dataDir;
    public int flags;
    /** The package file, the split package files and the extracted native libraries' directory. */
    public String sourceDir;
    public String[] splitSourceDirs;
    public String nativeLibraryDir;
}
