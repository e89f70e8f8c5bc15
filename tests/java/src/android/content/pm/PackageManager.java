package android.content.pm;

import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Stand-in for android.content.pm.PackageManager: answers
 * getApplicationInfo from {@link #infos}; an unknown package throws
 * NameNotFoundException, as on a device.
 */
public class PackageManager {
    public static class NameNotFoundException extends Exception {
        private static final long serialVersionUID = 1L;

        public NameNotFoundException(String name) {
            super(name);
        }
    }

    public final Map<String, ApplicationInfo> infos = new ConcurrentHashMap<>();
    public volatile boolean failing;
    public volatile int calls;

    public ApplicationInfo getApplicationInfo(String packageName, int flags)
            throws NameNotFoundException {
        calls++;
        if (failing) {
            throw new IllegalStateException("PackageManager fails");
        }
        ApplicationInfo info = packageName == null ? null : infos.get(packageName);
        if (info == null) {
            throw new NameNotFoundException(String.valueOf(packageName));
        }
        return info;
    }
}
