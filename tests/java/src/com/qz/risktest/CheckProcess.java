package com.qz.risktest;

import com.qz.mobile.risk.a.d;
import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * What the environment-check suites share: the SDK started as an
 * application starts it (its package installed in the device layout), the
 * events the host was handed, the library's threads as /proc names them,
 * CPU time, digests and helper processes.
 */
final class CheckProcess {
    static final String APP_KEY = "appC";

    private CheckProcess() {}

    /**
     * Creates the process's SDK for the installed package, an app context,
     * and switches event delivery on; returns the handle.
     */
    static long start(String packageName) {
        return start(Fixtures.installedApplication(packageName));
    }

    static long start(android.app.Application app) {
        long h = d.e30eee1(app);
        Check.isTrue(h != 0, "SDK created");
        d.e14f7fc(h, APP_KEY, null);
        d.e9cb1c6(h);
        return h;
    }

    /** "type/code/message" of every event the host was handed. */
    static List<String> events() {
        List<String> out = new ArrayList<>();
        for (String event : Fixtures.hostEvents()) {
            out.add(event.substring(event.indexOf('/') + 1));
        }
        return out;
    }

    static boolean hasEvent(String prefix) {
        return events().stream().anyMatch(e -> e.startsWith(prefix));
    }

    static long countEvents(String prefix) {
        return events().stream().filter(e -> e.startsWith(prefix)).count();
    }

    /** Waits (at most millis) for an event that starts with the prefix "type/code/...". */
    static void awaitEvent(String prefix, long millis) throws InterruptedException {
        Check.isTrue(Check.eventually(millis, () -> hasEvent(prefix)),
                "no event " + prefix + " within " + millis + " ms; events: " + events());
    }

    /** The name (comm) of every thread of this process, with its count. */
    static Map<String, Integer> threads() {
        Map<String, Integer> names = new HashMap<>();
        File[] tasks = new File("/proc/self/task").listFiles();
        if (tasks == null) {
            return names;
        }
        for (File task : tasks) {
            try {
                String name = new String(Files.readAllBytes(new File(task, "comm").toPath()),
                        StandardCharsets.UTF_8).trim();
                names.merge(name, 1, Integer::sum);
            } catch (IOException e) {
                // The thread ended while being listed.
            }
        }
        return names;
    }

    static int threadCount() {
        File[] tasks = new File("/proc/self/task").listFiles();
        return tasks == null ? 0 : tasks.length;
    }

    /** The library's check threads (their names start with "risk-"), by name. */
    static Map<String, Integer> checkThreads() {
        Map<String, Integer> out = new HashMap<>();
        threads().forEach((name, count) -> {
            if (name.startsWith("risk-")) {
                out.put(name, count);
            }
        });
        return out;
    }

    static void awaitThread(String name, boolean running, long millis) throws InterruptedException {
        Check.isTrue(Check.eventually(millis, () -> threads().containsKey(name) == running),
                "thread " + name + (running ? " never started" : " never ended") + "; threads: "
                        + checkThreads());
    }

    /** CPU time (user and system) of the whole process, in clock ticks. */
    static long processTicks() throws IOException {
        return ticksOf(new File("/proc/self/stat"));
    }

    /** CPU time of the check threads, in clock ticks. */
    static long checkThreadTicks() throws IOException {
        long total = 0;
        File[] tasks = new File("/proc/self/task").listFiles();
        for (File task : tasks == null ? new File[0] : tasks) {
            try {
                String name = new String(Files.readAllBytes(new File(task, "comm").toPath()),
                        StandardCharsets.UTF_8).trim();
                if (name.startsWith("risk-")) {
                    total += ticksOf(new File(task, "stat"));
                }
            } catch (IOException e) {
                // ended meanwhile
            }
        }
        return total;
    }

    /** CPU time of each check thread so far, by name (ticks). */
    static Map<String, Long> checkThreadTicksByName() throws IOException {
        Map<String, Long> out = new HashMap<>();
        File[] tasks = new File("/proc/self/task").listFiles();
        for (File task : tasks == null ? new File[0] : tasks) {
            try {
                String name = new String(Files.readAllBytes(new File(task, "comm").toPath()),
                        StandardCharsets.UTF_8).trim();
                if (name.startsWith("risk-")) {
                    out.merge(name, ticksOf(new File(task, "stat")), Long::sum);
                }
            } catch (IOException e) {
                // ended meanwhile
            }
        }
        return out;
    }

    private static long ticksOf(File stat) throws IOException {
        String text = new String(Files.readAllBytes(stat.toPath()), StandardCharsets.UTF_8);
        String[] fields = text.substring(text.lastIndexOf(')') + 2).split(" ");
        // After the name: state (3), ..., utime (14), stime (15).
        return Long.parseLong(fields[11]) + Long.parseLong(fields[12]);
    }

    static String sha256(File file) throws IOException, NoSuchAlgorithmException {
        byte[] digest = MessageDigest.getInstance("SHA-256").digest(Files.readAllBytes(file.toPath()));
        StringBuilder out = new StringBuilder();
        for (byte b : digest) {
            out.append(String.format("%02x", b & 0xff));
        }
        return out.toString();
    }

    static long pid() {
        return ProcessHandle.current().pid();
    }

    /** A helper program of tests/checks_tools, started with its output piped. */
    static Process tool(String name, String... args) throws IOException {
        List<String> command = new ArrayList<>();
        command.add(new File(Fixtures.toolsDir(), name).getPath());
        for (String arg : args) {
            command.add(arg);
        }
        return new ProcessBuilder(command).redirectErrorStream(true).start();
    }

    static Process run(List<String> command) throws IOException {
        return new ProcessBuilder(command).redirectErrorStream(true).start();
    }

    static String firstLine(Process process) throws IOException {
        BufferedReader reader = new BufferedReader(
                new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
        String line = reader.readLine();
        return line == null ? "" : line;
    }
}
