package com.qz.risktest;

import android.app.Application;
import android.content.pm.ApplicationInfo;
import java.io.File;
import java.io.OutputStream;
import java.nio.file.Files;
import java.util.Arrays;
import java.util.HashMap;
import java.util.Map;

/**
 * The environment checks inside the JVM, started by the SDK's creation as
 * on a device, each case in a process of its own run as an application's
 * user id (run_jvm_test.sh --uid), its package installed in the device
 * layout. The true positives stand against real things: a tracer, a process
 * named like an instrumentation server, a JDWP agent, a reader of the
 * process's memory, classes of dumping tools.
 */
public final class EnvironmentChecksSuite {
    private EnvironmentChecksSuite() {}

    static {
        Fixtures.loadLibrary();
    }

    /** Threads that stay after start-up on a clean machine, by name. */
    private static final Map<String, Integer> LONG_LIVED = new HashMap<>();

    static {
        LONG_LIVED.put("risk-debug", 1);     // debugger watch, until it reports D1
        LONG_LIVED.put("risk-memwatch", 1);  // memory-dump watcher, until X1
        LONG_LIVED.put("risk-memtasks", 1);  // its companion
        LONG_LIVED.put("risk-mi-listen", 1); // multi-instance listener, for the process's life
        LONG_LIVED.put("risk-adbroot", 1);   // waits for adb to run as root
        LONG_LIVED.put("risk-loadmon", 1);   // the load monitor's own thread, for the process's life
    }

    /**
     * Threads of the start-up that end on their own: the one-pass checks, and
     * the hook engine's core-serialisation registration, which the monitor's
     * install starts and which ends once the kernel has answered.
     */
    private static final String[] ONE_PASS = {"risk-root", "risk-emu", "risk-multi", "risk-vapp",
                                              "risk-hook-sync"};

    /**
     * Start-up is over when every long-lived thread runs and every one-pass
     * thread has ended. Every thread is named before the SDK's start returns,
     * so a one-pass thread that is not listed has ended.
     */
    private static void awaitStartUpDone() throws InterruptedException {
        for (String name : LONG_LIVED.keySet()) {
            CheckProcess.awaitThread(name, true, 30_000);
        }
        for (String name : ONE_PASS) {
            CheckProcess.awaitThread(name, false, 30_000);
        }
    }

    /**
     * Loads a copy of the plain fixture library from a new directory under
     * the temporary directory (one every user may write) and waits for the
     * load monitor's INJECT 38 naming it.
     */
    private static void loadScratchLibraryAndAwaitItsReport(String dirPrefix) throws Exception {
        String fixtures = System.getenv("RISK_INJECTION_FIXTURES");
        Check.isTrue(fixtures != null, "RISK_INJECTION_FIXTURES is set");
        java.nio.file.Path dir = Files.createTempDirectory(dirPrefix);
        java.nio.file.Path copy = dir.resolve("librisk_fixture_plain.so");
        Files.copy(new File(fixtures, "librisk_fixture_plain.so").toPath(), copy);
        copy.toFile().deleteOnExit();
        dir.toFile().deleteOnExit();
        System.load(copy.toString());
        CheckProcess.awaitEvent("5/38/library load " + copy.toFile().getCanonicalPath(), 30_000);
    }

    /**
     * A plain, unrooted machine without emulator or debugger, the
     * application installed as Android installs it: over two debugger
     * cycles no check raises anything, and the package is untouched.
     */
    @Case
    public static void cleanStartRaisesNothing() throws Exception {
        Application app = Fixtures.installedApplication("com.example.riskhost.clean");
        File apk = new File(app.resourcePath);
        String digest = CheckProcess.sha256(apk);
        long started = System.nanoTime();
        CheckProcess.start(app);
        awaitStartUpDone();
        long cycles = 2 * 5_000 + 2_000;
        Thread.sleep(Math.max(0, cycles - (System.nanoTime() - started) / 1_000_000));
        Check.equal("[]", CheckProcess.events().toString(), "events after two debugger cycles");
        Check.isTrue(CheckProcess.threads().containsKey("risk-debug"), "the debugger watch is still cycling");
        Check.equal(digest, CheckProcess.sha256(apk), "package checksum");
    }

    /**
     * Under a seccomp filter shaped like the app filter of Android 8.0 and 9
     * (risk_app_seccomp: membarrier, memfd_create and mlock2 raise SIGSYS):
     * the SDK is created, every check runs for two debugger cycles without
     * an event, and a token comes from the reference server with the whole
     * fingerprint decoded there. A call outside the filter kills the JVM.
     */
    @Case
    public static void underTheAppFilterOfAndroid9() throws Exception {
        String status = new String(Files.readAllBytes(new File("/proc/self/status").toPath()),
                java.nio.charset.StandardCharsets.UTF_8);
        Check.isTrue(status.contains("\nSeccomp:\t2\n"), "the JVM runs under a seccomp filter");
        long started = System.nanoTime();
        long h = CheckProcess.start("com.example.riskhost.filtered");
        awaitStartUpDone();
        long cycles = 2 * 5_000 + 2_000;
        Thread.sleep(Math.max(0, cycles - (System.nanoTime() - started) / 1_000_000));
        Check.equal("[]", CheckProcess.events().toString(), "events after two debugger cycles");
        Check.isTrue(CheckProcess.threads().containsKey("risk-debug"), "the debugger watch is still cycling");
        RefServer.settings("{\"token\": \"rt-filtered\"}");
        String token = com.qz.mobile.risk.a.d.e19e709(h, CheckProcess.APP_KEY, new String[] {
            "KEY_URL", RefServer.base() + "/udid/m1", "KEY_DELAY_MS_TIME", "30000"});
        Check.equal("rt-filtered", token, "token from the server");
        java.util.List<Map<String, Object>> records = RefServer.records();
        Check.equal(1, records.size(), "requests at the server");
        Map<String, Object> record = records.get(0);
        for (String step : new String[] {"deciphered", "unzipped", "sign_ok", "decoded"}) {
            Check.equal(Boolean.TRUE, record.get(step), "the server's decode: " + step + " (" + record.get("error") + ")");
        }
        Map<String, Object> entries = RefServer.object(record, "entries");
        Check.isTrue(entries.containsKey("K69") && entries.size() >= 15, "fingerprint entries at the server: " + entries.keySet());
        Check.equal("[]", CheckProcess.events().toString(), "events at the end");
    }

    /**
     * The load monitor as the start-up installs it: a library the process
     * loads from a directory every user may write raises INJECT 38 once the
     * start-up scans have begun; the JVM's own loads meanwhile raise nothing.
     */
    @Case
    public static void monitorOfTheStartUpReportsAScratchLibrary() throws Exception {
        CheckProcess.start("com.example.riskhost.injected");
        awaitStartUpDone();
        Check.equal("[]", CheckProcess.events().toString(), "events after start-up");
        loadScratchLibraryAndAwaitItsReport("risk-i1-schedule");
        Check.equal(1L, CheckProcess.countEvents("5/38/"), "INJECT 38 reports: " + CheckProcess.events());
    }

    /**
     * The library cannot be unloaded (it is linked -z nodelete): with the
     * monitor installed by the start-up, every reference to it is dropped
     * (the JVM's too); it stays mapped, threads start, a library from a
     * directory every user may write loads and is reported as before.
     */
    @Case
    public static void monitorOutlivesAnUnload() throws Exception {
        CheckProcess.start("com.example.riskhost.unloaded");
        awaitStartUpDone();
        Check.equal("mapped=1", InjectionProbe.dropLibrary("libQZRiskComm"), "the library after every dlclose");
        Thread[] threads = new Thread[16];
        for (int i = 0; i < threads.length; ++i) {
            threads[i] = new Thread(() -> {});
            threads[i].start();
        }
        for (Thread t : threads) {
            t.join();
        }
        loadScratchLibraryAndAwaitItsReport("risk-unloaded");
    }

    /**
     * Thread lifetimes: the one-pass threads end, the watchers stay (one of
     * each); idle for 30 seconds they use next to no CPU time.
     */
    @Case
    public static void threadsEndOrSleep() throws Exception {
        int before = CheckProcess.threadCount();
        Check.equal(new HashMap<String, Integer>(), CheckProcess.checkThreads(), "check threads before start");
        CheckProcess.start("com.example.riskhost.idle");
        awaitStartUpDone();
        Check.equal(LONG_LIVED, CheckProcess.checkThreads(), "check threads after start-up");
        int after = CheckProcess.threadCount();
        System.out.println("threads: " + before + " before start, " + after + " after start-up");
        long processBefore = CheckProcess.processTicks();
        long checksBefore = CheckProcess.checkThreadTicks();
        Thread.sleep(30_000);
        long process = CheckProcess.processTicks() - processBefore;
        long checks = CheckProcess.checkThreadTicks() - checksBefore;
        System.out.println("CPU over 30 s idle: process " + process + " ticks, check threads " + checks
                + " ticks " + CheckProcess.checkThreadTicksByName());
        Check.equal(LONG_LIVED, CheckProcess.checkThreads(), "check threads after 30 s");
        // A clock tick is 10 ms: one spinning thread would use about 3000 in
        // 30 s. The check threads' bound (1% of one CPU) leaves room for the
        // debugger watch's process walks on a busy machine; the process's
        // bound (5%) for the JVM's own housekeeping.
        Check.isTrue(checks <= 30, "check threads used " + checks + " ticks in 30 s");
        Check.isTrue(process <= 150, "the process used " + process + " ticks in 30 s");
        Check.equal("[]", CheckProcess.events().toString(), "events");
    }

    /**
     * A debugger attaches after start-up: D1 within a cycle, then the
     * debugger watch ends.
     */
    @Case
    public static void tracerAttachedAfterStart() throws Exception {
        CheckProcess.start("com.example.riskhost.traced");
        CheckProcess.awaitThread("risk-debug", true, 30_000);
        String self = Long.toString(CheckProcess.pid());
        Process tracer = CheckProcess.tool("risk_ptrace_attacher", "attach", self, "20");
        try {
            Check.equal("attached", CheckProcess.firstLine(tracer), "tracer");
            long attached = System.nanoTime();
            String expected = "1/1/traced by risk_ptrace_att (pid " + tracer.pid() + ")";
            CheckProcess.awaitEvent(expected, 30_000);
            System.out.println("D1 " + (System.nanoTime() - attached) / 1_000_000 + " ms after the attach");
            CheckProcess.awaitThread("risk-debug", false, 30_000);
            Thread.sleep(6_000);
            Check.equal(1L, CheckProcess.countEvents("1/1/"), "D1 reports: " + CheckProcess.events());
            Check.isTrue(tracer.isAlive(), "still traced all along");
        } finally {
            tracer.destroyForcibly().waitFor();
        }
    }

    /**
     * A process named like the Frida server (as its release is named),
     * listening on the server's port: both reported.
     */
    @Case
    public static void instrumentationServerRunning() throws Exception {
        File link = new File(Fixtures.workDir(), "frida-server-16.1.4-android-x86_64");
        Files.deleteIfExists(link.toPath());
        Files.createSymbolicLink(link.toPath(), new File(Fixtures.toolsDir(), "risk_port_listener").toPath());
        Process server = CheckProcess.run(Arrays.asList(link.getPath(), "27042"));
        OutputStream input = server.getOutputStream();  // the server lives until this closes
        try {
            Check.equal("listening", CheckProcess.firstLine(server), "server");
            CheckProcess.start("com.example.riskhost.frida");
            CheckProcess.awaitEvent("1/12/process frida-server-16.1.4-android-x86_64 (pid " + server.pid() + ")",
                    30_000);
            CheckProcess.awaitEvent("1/14/port 27042 listening (frida)", 30_000);
        } finally {
            input.close();
            server.waitFor();
        }
    }

    /**
     * This JVM runs with a JDWP agent, and the application is marked
     * debuggable: D3 reports both.
     */
    @Case
    public static void javaDebuggerAndDebuggableApp() throws Exception {
        Application app = Fixtures.installedApplication("com.example.riskhost.jdwp");
        app.applicationInfo.flags |= ApplicationInfo.FLAG_DEBUGGABLE;
        CheckProcess.start(app);
        CheckProcess.awaitEvent("1/16/Java debugger attached", 30_000);
        CheckProcess.awaitEvent("1/16/application is debuggable", 30_000);
    }

    /**
     * Another process reads this one's memory: X1 once, then the watcher and
     * its companion end.
     */
    @Case
    public static void memoryReadByAnotherProcess() throws Exception {
        CheckProcess.start("com.example.riskhost.memory");
        CheckProcess.awaitThread("risk-memwatch", true, 30_000);
        CheckProcess.awaitThread("risk-memtasks", true, 30_000);
        Process reader = CheckProcess.tool("risk_mem_reader", Long.toString(CheckProcess.pid()));
        Check.isTrue(CheckProcess.firstLine(reader).startsWith("read "), "reader read");
        Check.equal(0, reader.waitFor(), "reader exit");
        CheckProcess.awaitEvent("6/1/memory file /proc/" + CheckProcess.pid() + "/mem opened by another process",
                30_000);
        CheckProcess.awaitThread("risk-memwatch", false, 30_000);
        CheckProcess.awaitThread("risk-memtasks", false, 30_000);
        Check.equal(1L, CheckProcess.countEvents("6/1/"), "X1 reports");
    }

    /**
     * The runtime as dumping tools build it (their DexFile and unpacker
     * class on the class path): X2 and X4.
     */
    @Case
    public static void dumpingToolsInTheRuntime() throws Exception {
        CheckProcess.start("com.example.riskhost.dumped");
        CheckProcess.awaitEvent("6/2/DexFile declares dumpMethodCode", 30_000);
        CheckProcess.awaitEvent("6/4/class cn/youlor/Unpacker present", 30_000);
    }
}
