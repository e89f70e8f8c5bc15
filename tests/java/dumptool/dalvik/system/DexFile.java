package dalvik.system;

import java.util.Collections;
import java.util.Enumeration;

/**
 * The runtime's DexFile as a runtime built by a method-dumping tool has it:
 * the usual methods and the one the tool adds. On the class path before the
 * plain stand-in, it replaces it.
 */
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

    /** What the tool adds: dumps one method's code. */
    private static void dumpMethodCode(Object method) {}
}
