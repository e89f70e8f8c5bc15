package com.qz.risktest;

import android.app.Application;
import android.content.pm.ApplicationInfo;
import android.content.pm.PackageManager;
import java.io.File;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.reflect.Method;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;

/**
 * The injection and hooking checks inside a real JVM (through
 * risk_jvm_testlib): the load and thread-creation monitor (I1) against the
 * JVM's own threads and libraries, libraries from the build tree and from a
 * scratch directory, and threads started from anonymous code; the start-up
 * scans (I2 to I6) against a clean JVM and against real fixtures. One JVM
 * process per case: the monitor is installed once per process.
 */
public final class InjectionSuite {
    private InjectionSuite() {}

    private static final int INJECT_AGENT = 38;
    private static final String LIBC = "libc.so.6";

    /** The fixture libraries' directory (tests/injection_fixtures). */
    private static File fixtures() {
        String dir = System.getenv("RISK_INJECTION_FIXTURES");
        if (dir == null) {
            throw new IllegalStateException("RISK_INJECTION_FIXTURES is not set");
        }
        return new File(dir);
    }

    private static String fixture(String name) {
        return new File(fixtures(), name).getAbsolutePath();
    }

    private static List<String> withCode(String[] lines, int code) {
        List<String> out = new ArrayList<>();
        for (String line : lines) {
            if (line.startsWith(code + " ")) {
                out.add(line);
            }
        }
        return out;
    }

    private static boolean has(String[] lines, int code, String part) {
        for (String line : withCode(lines, code)) {
            if (line.contains(part)) {
                return true;
            }
        }
        return false;
    }

    private static void checkHas(String[] lines, int code, String part) {
        Check.isTrue(has(lines, code, part), "expected " + code + " with \"" + part + "\" in " + Arrays.toString(lines));
    }

    private static void checkNone(String[] lines, String what) {
        Check.isTrue(lines.length == 0, what + ": " + Arrays.toString(lines));
    }

    /** Installs the monitor and checks that its three glibc targets are hooked. */
    private static void installMonitor() {
        InjectionProbe.startRecording();
        String[] hooks = InjectionProbe.installMonitor();
        // What is hooked on this architecture, and each prologue's shape.
        System.out.println("load monitor: " + String.join("; ", hooks));
        for (String expected : new String[] {"load dlopen ok", "namespace dlmopen ok", "thread pthread_create ok"}) {
            Check.isTrue(Arrays.stream(hooks).anyMatch(h -> h.startsWith(expected)),
                    expected + " in " + Arrays.toString(hooks));
        }
    }

    private static File scratchCopy(String prefix) throws IOException {
        Path dir = Files.createTempDirectory(prefix);
        Path copy = dir.resolve("librisk_fixture_plain.so");
        Files.copy(new File(fixture("librisk_fixture_plain.so")).toPath(), copy, StandardCopyOption.REPLACE_EXISTING);
        copy.toFile().deleteOnExit();
        dir.toFile().deleteOnExit();
        return copy.toFile();
    }

    private static PackageManager applicationWithPackages(String... installed) {
        Application app = Fixtures.application(Fixtures.PACKAGE, Fixtures.workDir());
        for (String name : installed) {
            app.packageManager.infos.put(name, new ApplicationInfo());
        }
        Check.isTrue(NativeProbe.capture(app), "context captured");
        return app.packageManager;
    }

    /** Work that makes the JVM start threads and load libraries of its own. */
    private static void jvmWork() throws Exception {
        List<Thread> threads = new ArrayList<>();
        for (int i = 0; i < 8; i++) {
            Thread t = new Thread(() -> Math.sqrt(42.0), "risk-worker-" + i);
            threads.add(t);
            t.start();
        }
        for (Thread t : threads) {
            t.join();
        }
        ExecutorService pool = Executors.newFixedThreadPool(4);
        List<Future<Integer>> results = new ArrayList<>();
        for (int i = 0; i < 16; i++) {
            final int n = i;
            results.add(pool.submit(() -> n * n));
        }
        for (Future<Integer> f : results) {
            f.get();
        }
        pool.shutdown();
        Check.isTrue(pool.awaitTermination(60, TimeUnit.SECONDS), "pool ended");
        // Native libraries of the JDK that load on first use.
        InetAddress.getByName("127.0.0.1");
        try (ServerSocket socket = new ServerSocket(0)) {
            Check.isTrue(socket.getLocalPort() > 0, "socket");
        }
        File file = new File(Fixtures.workDir(), "channel.bin");
        try (FileChannel channel = FileChannel.open(file.toPath(), StandardOpenOption.CREATE, StandardOpenOption.WRITE)) {
            channel.write(java.nio.ByteBuffer.wrap("x".getBytes(StandardCharsets.US_ASCII)));
        }
        Check.isTrue(ManagementFactory.getRuntimeMXBean().getUptime() >= 0, "management");
        Check.isTrue(ManagementFactory.getThreadMXBean().getThreadCount() > 0, "threads");
        System.gc();
    }

    /** The shared objects mapped in this process (from /proc/self/maps). */
    private static List<String> mappedLibraries() throws IOException {
        List<String> out = new ArrayList<>();
        for (String line : Files.readAllLines(new File("/proc/self/maps").toPath(), StandardCharsets.UTF_8)) {
            int slash = line.indexOf('/');
            if (slash >= 0 && line.contains(".so") && !out.contains(line.substring(slash))) {
                out.add(line.substring(slash));
            }
        }
        return out;
    }

    // ---- I1 ----

    @Case
    public static void monitorRaisesNothingForTheJvmAndTheBuildTree() throws Exception {
        installMonitor();
        InjectionProbe.setReporting(true);
        List<String> before = mappedLibraries();
        jvmWork();
        System.load(fixture("librisk_fixture_plain.so"));
        // The JVM did load libraries of its own while the monitor reported.
        List<String> loaded = mappedLibraries();
        loaded.removeAll(before);
        Check.isTrue(loaded.stream().anyMatch(p -> p.endsWith("/libnet.so") || p.endsWith("/libnio.so")
                || p.endsWith("/libmanagement.so")), "JDK libraries loaded meanwhile: " + loaded);
        Check.isTrue(loaded.stream().anyMatch(p -> p.endsWith("/librisk_fixture_plain.so")), "fixture loaded");
        String thread = InjectionProbe.pthreadCreateResult(0);
        Check.isTrue(thread.startsWith("result=0 ") && thread.endsWith(" ran=1"), "a thread of this library: " + thread);
        checkNone(InjectionProbe.events(), "events of a clean JVM with the monitor reporting");
    }

    @Case
    public static void monitorReportsScratchLibrariesAndAnonymousThreads() throws Exception {
        installMonitor();
        // Before the scans start the monitor says nothing.
        File quiet = scratchCopy("risk-i1-quiet");
        System.load(quiet.getAbsolutePath());
        Check.isTrue(InjectionProbe.startThreadFromAnonymousCode(), "anonymous thread ran");
        checkNone(InjectionProbe.events(), "events before the gate opens");

        InjectionProbe.setReporting(true);
        File loud = scratchCopy("risk-i1-loud");
        System.load(loud.getAbsolutePath());
        String[] events = InjectionProbe.events();
        checkHas(events, INJECT_AGENT, "library load " + loud.getCanonicalPath());
        Check.isTrue(InjectionProbe.startThreadFromAnonymousCode(), "anonymous thread ran");
        events = InjectionProbe.events();
        checkHas(events, INJECT_AGENT, "thread started from anonymous executable memory");
        Check.equal(2, events.length, "events: " + Arrays.toString(events));
    }

    @Case
    public static void hookedFunctionsReturnWhatTheyReturnedBefore() throws Exception {
        File notElf = new File(Fixtures.workDir(), "libnot-an-elf.so");
        Files.write(notElf.toPath(), "not a library".getBytes(StandardCharsets.US_ASCII));
        // A library the loader refuses: it needs a symbol nothing defines.
        String unresolved = fixture("librisk_fixture_unresolved.so");
        String[] paths = {
            fixture("librisk_fixture_plain.so"), fixture("no-such-library.so"), notElf.getAbsolutePath(), unresolved, null,
            "libm.so.6", "librisk-no-such.so", fixture("librisk_fixture_runpath.so")
        };
        int[] modes = {2, 1, 0};  // RTLD_NOW, RTLD_LAZY, and no binding mode (refused)
        long huge = System.getProperty("os.arch").contains("64") ? (1L << 46) : (3L << 30);
        long[] stacks = {0, 1 << 20, huge};

        List<String> before = new ArrayList<>();
        for (String path : paths) {
            for (int mode : modes) {
                before.add(InjectionProbe.dlopenResult(path, mode));
            }
        }
        for (long stack : stacks) {
            before.add(InjectionProbe.pthreadCreateResult(stack));
        }
        String loadError = null;
        try {
            System.load(unresolved);
        } catch (UnsatisfiedLinkError e) {
            loadError = e.getMessage();
        }
        Check.isTrue(loadError != null && loadError.contains("risk_fixture_missing_data"),
                "the JVM's load refused: " + loadError);
        Check.isTrue(before.get(before.size() - 1).startsWith("result=11 "), "huge stack refused: " + before);

        installMonitor();
        InjectionProbe.setReporting(true);
        List<String> after = new ArrayList<>();
        for (String path : paths) {
            for (int mode : modes) {
                after.add(InjectionProbe.dlopenResult(path, mode));
            }
        }
        for (long stack : stacks) {
            after.add(InjectionProbe.pthreadCreateResult(stack));
        }
        Check.equal(before, after, "results, errors and errno of dlopen and pthread_create");
        String loadErrorAfter = null;
        try {
            System.load(unresolved);
        } catch (UnsatisfiedLinkError e) {
            loadErrorAfter = e.getMessage();
        }
        Check.equal(loadError, loadErrorAfter, "the JVM's load error");
        // The loader still sees the real caller: the fixture's own run path
        // finds a library nothing else finds.
        Check.isTrue(InjectionProbe.openByNameFrom(fixture("librisk_fixture_runpath.so"),
                "librisk_fixture_runpath_dep.so"), "loaded through the caller's run path");
        Check.equal("loaded=0", InjectionProbe.dlopenResult("librisk_fixture_runpath_dep.so", 2).substring(0, 8),
                "not on the program's own path");
        checkNone(InjectionProbe.events(), "events");
    }

    // ---- I2 to I6 ----

    @Case
    public static void startupScansRaiseNothingOnACleanJvm() throws Exception {
        PackageManager manager = applicationWithPackages();
        long start = System.nanoTime();
        installMonitor();
        long installed = System.nanoTime();
        InjectionProbe.setReporting(true);
        jvmWork();
        int callsBefore = manager.calls;
        long scansStart = System.nanoTime();
        InjectionProbe.runStartupScans(512);
        long scansEnd = System.nanoTime();
        // For the record (the schedule's benchmark holds the budget): what
        // steps 2 and 4 cost in this JVM.
        System.out.printf("step 2 (monitor): %.2f ms, step 4 (scans I2-I6): %.2f ms%n",
                (installed - start) / 1e6, (scansEnd - scansStart) / 1e6);
        checkNone(InjectionProbe.events(), "events of the start-up scans on a clean JVM");
        // The agent packages were asked for (the mask bit was set).
        Check.isTrue(manager.calls > callsBefore, "package manager asked");
        int callsWithBit = manager.calls;
        InjectionProbe.runStartupScans(0);
        Check.equal(callsWithBit, manager.calls, "no package question without the mask bit");
        checkNone(InjectionProbe.events(), "events of the second pass");
    }

    /**
     * A hook kit the app bundles in its own native-library directory (as its
     * application info reports it) is not judged by I2 and I3; the same
     * library from a scratch directory is.
     */
    @Case
    public static void theAppsOwnHookKitIsNoFinding() throws Exception {
        Application app = Fixtures.application(Fixtures.PACKAGE, Fixtures.workDir());
        File own = new File(Fixtures.workDir(), "app/lib/x86");
        own.mkdirs();
        app.applicationInfo.sourceDir = new File(Fixtures.workDir(), "app/base.apk").getPath();
        app.applicationInfo.splitSourceDirs = new String[] {new File(Fixtures.workDir(), "app/split_a.apk").getPath()};
        app.applicationInfo.nativeLibraryDir = own.getPath();
        Check.isTrue(NativeProbe.capture(app), "context captured");
        installMonitor();
        Path ownCopy = new File(own, "libbytehook.so").toPath();
        Files.copy(Path.of(fixture("librisk_fixture_perfkits.so")), ownCopy, StandardCopyOption.REPLACE_EXISTING);
        Path scratch = Files.createTempDirectory("risk-hookkit");
        Path scratchCopy = scratch.resolve("libbytehook.so");
        Files.copy(Path.of(fixture("librisk_fixture_perfkits.so")), scratchCopy);
        ownCopy.toFile().deleteOnExit();
        scratchCopy.toFile().deleteOnExit();
        scratch.toFile().deleteOnExit();
        System.load(ownCopy.toString());
        System.load(scratchCopy.toString());
        InjectionProbe.clearEvents();
        InjectionProbe.runStartupScans(0);
        String[] events = InjectionProbe.events();
        for (String event : events) {
            Check.isTrue(!event.contains(own.getPath()), "the app's own library judged: " + Arrays.toString(events));
        }
        checkHas(events, 43, "loaded library " + scratchCopy + " named like \"libbytehook\"");
        checkHas(events, 43, "loaded library " + scratchCopy + " exports bytehook_init");
        checkHas(events, 45, "loaded library " + scratchCopy + " exports DobbyHook");
        checkHas(events, 43, "mapped file " + scratchCopy);
    }

    @Case
    public static void startupScansFindTheirFixtures() throws Exception {
        applicationWithPackages("com.mwr.dz");
        installMonitor();
        for (String name : new String[] {"librisk_fixture_tooling.so", "frida-agent-fixture.so", "librisk_vcam_fixture.so",
                "lib5f3c9a0e7b214d88a1c3e5f7092b4d6e.so"}) {
            System.load(fixture(name));
        }
        // I2: loaded libraries.
        String[] libraries = InjectionProbe.scanLoadedLibraries();
        checkHas(libraries, 38, "librisk_fixture_tooling.so exports frida_agent_main");
        checkHas(libraries, 39, "librisk_fixture_tooling.so exports gum_init_embedded");
        checkHas(libraries, 38, "frida-agent-fixture.so named like \"frida-agent\"");
        checkHas(libraries, 56, "librisk_vcam_fixture.so");
        checkHas(libraries, 51, "lib5f3c9a0e7b214d88a1c3e5f7092b4d6e.so");
        Check.equal(5, libraries.length, "I2 findings: " + Arrays.toString(libraries));

        // I3: a system library's code made writable with mprotect, an ELF
        // image in anonymous memory; nothing once both are gone.
        // The loaded fixtures show in the maps as well.
        String[] maps = InjectionProbe.scanMemoryMaps();
        checkHas(maps, 38, "frida-agent-fixture.so named like \"frida-agent\"");
        checkHas(maps, 51, "lib5f3c9a0e7b214d88a1c3e5f7092b4d6e.so");
        Check.equal(2, maps.length, "I3 findings: " + Arrays.toString(maps));
        Check.isTrue(InjectionProbe.libcCodeWritable(true), "mprotect");
        String[] writable = InjectionProbe.scanMemoryMaps();
        Check.isTrue(InjectionProbe.libcCodeWritable(false), "mprotect back");
        checkHas(writable, 55, LIBC);
        Check.isTrue(InjectionProbe.anonymousElfImage(fixture("librisk_fixture_plain.so")), "anonymous image");
        String[] hidden = InjectionProbe.scanMemoryMaps();
        InjectionProbe.anonymousElfImage(null);
        checkHas(hidden, 66, "ELF image in anonymous memory");
        String[] afterwards = InjectionProbe.scanMemoryMaps();
        Check.isTrue(withCode(afterwards, 55).isEmpty() && withCode(afterwards, 66).isEmpty(),
                "I3 afterwards: " + Arrays.toString(afterwards));

        // I4: an inline hook of our own engine on libc's access; the monitor's
        // own hooks are not findings.
        Check.isTrue(InjectionProbe.hookLibcAccess(true), "access hooked and working");
        String[] entries = InjectionProbe.scanEntryPoints();
        Check.isTrue(InjectionProbe.hookLibcAccess(false), "access unhooked");
        checkHas(entries, 52, "entry of access in ");
        Check.equal(1, entries.length, "I4 findings: " + Arrays.toString(entries));
        checkNone(InjectionProbe.scanEntryPoints(), "I4 afterwards");

        // I5: the package manager knows an agent package.
        checkHas(InjectionProbe.scanAgentPackages(), 37, "com.mwr.dz");
    }

    /** Runs with the hook-framework fixture classes on the class path. */
    @Case
    public static void javaHookFrameworkFixtures() throws Exception {
        Class<?> bridge = Class.forName("de.robv.android.xposed.XposedBridge");
        Method callThrough = bridge.getMethod("callThrough", Runnable.class);
        String[][] inside = new String[1][];
        callThrough.invoke(null, (Runnable) () -> inside[0] = InjectionProbe.scanJavaHookFrameworksWithMethod(
                "com/qz/risktest/HookedMethodFixture", "hooked", "()V"));
        String[] found = inside[0];
        checkHas(found, 32, "Java-hook bridge class present: de/robv/android/xposed/XposedBridge");
        checkHas(found, 36, "de/robv/android/xposed/XposedBridge.sHookedMethodCallbacks holds 2 hooks");
        checkHas(found, 50, "hooking framework on the call stack: de.robv.android.xposed.XposedBridge");
        checkHas(found, 67, "com/qz/risktest/HookedMethodFixture.hooked()V reported native");
        Check.equal(4, found.length, "I6 findings: " + Arrays.toString(found));

        // Called directly, no framework frame is on the stack; a method that
        // is not native is not reported.
        String[] outside = InjectionProbe.scanJavaHookFrameworksWithMethod("com/qz/risktest/HookedMethodFixture",
                "plain", "()V");
        Check.isTrue(withCode(outside, 50).isEmpty() && withCode(outside, 67).isEmpty(), Arrays.toString(outside));
        checkHas(outside, 32, "XposedBridge");
    }

    /** The same questions on the plain class path find nothing. */
    @Case
    public static void javaHookScanOfACleanJvm() {
        applicationWithPackages();
        checkNone(InjectionProbe.scanJavaHookFrameworks(), "I6 on a clean JVM");
        checkNone(InjectionProbe.scanAgentPackages(), "I5 on a clean JVM");
    }
}
