package dalvik.system;

import java.util.Collections;
import java.util.Enumeration;

/** Stand-in for the runtime's dalvik.system.DexFile, with its usual methods only. */
public final class DexFile {
    private final String name;

    public DexFile(String fileName) {
        this.name = fileName;
    }

    public String getName() {
        return name;
    }

    public Enumeration<String> entries() {
        return Collections.emptyEnumeration();
    }

    public Class<?> loadClass(String className, ClassLoader loader) {
        return null;
    }

    public void close() {}

    public static DexFile loadDex(String sourcePathName, String outputPathName, int flags) {
        return new DexFile(sourcePathName);
    }

    @Override
    public String toString() {
        return name;
    }
}
