package android.os;

import java.lang.management.ManagementFactory;

/**
 * Stand-in for android.os.Debug: isDebuggerConnected answers from the real
 * state of this JVM, true when it runs with a JDWP agent (started with
 * -agentlib:jdwp or -Xrunjdwp), the Java debugger's agent.
 */
public final class Debug {
    private Debug() {}

    public static boolean isDebuggerConnected() {
        for (String argument : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
            if (argument.startsWith("-agentlib:jdwp") || argument.startsWith("-Xrunjdwp")
                    || (argument.startsWith("-agentpath:") && argument.contains("jdwp"))) {
                return true;
            }
        }
        return false;
    }
}
