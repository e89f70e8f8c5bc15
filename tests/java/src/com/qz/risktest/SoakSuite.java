package com.qz.risktest;

import android.app.Application;
import com.qz.mobile.risk.a.d;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.SplittableRandom;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;

/**
 * The long runs of the SDK library on a real JVM (scripts/soak.sh starts
 * them; a process of its own, not part of the ctest suites).
 *
 * <p>{@code mix}: many Java threads call all seventeen natives at random
 * with hostile arguments among the ordinary ones: null, empty, huge and
 * ill-formed strings (unpaired surrogates, which reach the library as
 * invalid UTF-8), embedded NULs, handle 0, null, odd, sparse and huge option
 * arrays, extreme numbers, repeated creation. Then an event burst: distinct
 * events from Java threads with delivery on, counted as they reach the host.
 *
 * <p>Counts come from system properties: risk.soak.threads (64),
 * risk.soak.calls (calls per thread and round, 100), risk.soak.rounds (3),
 * risk.soak.events (burst size,
 * 2000), risk.soak.eventThreads (8), risk.soak.seed. Every figure is printed
 * on a line starting "soak:". The case fails when a native answers what it
 * must not (a text-length test, a second creation, a zero-handle call), when
 * a thread dies, or when no burst event reaches the host; lost burst events
 * are counted and printed.
 */
public final class SoakSuite {
    private SoakSuite() {}

    static {
        Fixtures.loadLibrary();
    }

    private static int intProperty(String name, int fallback) {
        String text = System.getProperty(name);
        if (text == null || text.isEmpty()) {
            return fallback;
        }
        int value = Integer.parseInt(text.trim());
        if (value < 0) {
            throw new IllegalArgumentException(name + " must not be negative: " + value);
        }
        return value;
    }

    private static String repeat(String s, int n) {
        StringBuilder out = new StringBuilder(s.length() * n);
        for (int i = 0; i < n; i++) {
            out.append(s);
        }
        return out.toString();
    }

    /** Resident set size of this process in KiB (/proc/self/status), or -1. */
    static long rssKib() {
        try {
            List<String> lines = Files.readAllLines(Paths.get("/proc/self/status"), StandardCharsets.UTF_8);
            for (String line : lines) {
                if (line.startsWith("VmRSS:")) {
                    return Long.parseLong(line.replaceAll("[^0-9]", ""));
                }
            }
        } catch (IOException | NumberFormatException e) {
            // No figure.
        }
        return -1;
    }

    static long heapKib() {
        Runtime runtime = Runtime.getRuntime();
        return (runtime.totalMemory() - runtime.freeMemory()) / 1024;
    }

    // ---- argument pools ----

    private static final String HUGE = repeat("x", 1 << 20); // 1 MiB
    private static final String LARGE = repeat("\u4e2d", 1 << 14); // 48 KiB of modified UTF-8

    /** Strings for every text argument that does not name a stored entry or an application. */
    private static final String[] TEXTS = {
        null, "", "a", "\u0000", "a\u0000b", "\uD800", "\uDC00x\uD800", "\uD83D\uDE00", "\u00e9",
        repeat("a", 40), repeat("a", 41), repeat("\u00e9", 20), repeat("\u0000", 21), HUGE, LARGE,
        "risk.test.value", "com.example.riskhost",
    };

    /** Values of stored entries: large but not huge (every put rewrites the files). */
    private static final String[] VALUES = {
        null, "", "v", "\u0000", "\uD800", "\uD83D\uDE00 value", repeat("v", 4096), LARGE,
    };

    /** Names of stored entries and keys: a bounded set, so the files stay bounded. */
    private static final String[] NAMES = {null, "", "token", "\uDC00", "n\u0000m", repeat("k", 300)};

    /** Application keys: each one creates a context that lives as long as the process. */
    private static final String[] APP_KEYS = {null, "", "soak-a", "soak-b", "\uD800key", repeat("K", 4096)};

    private static final String[][] PAIRS = {
        null,
        {},
        {"KEY_DELAY_MS_TIME", "50"},
        {"KEY_DELAY_MS_TIME", "50", "KEY_MANAGER_ALGORITHM", "gm", "user", "u"},
        {"KEY_MANAGER_ALGORITHM", "no-such-algorithm", "KEY_DELAY_MS_TIME", "-7"},
        {"PRIVATE_BLACK", "not base64 at all \uD800", "KEY_DELAY_MS_TIME", "50"},
        {"odd"},
        {null, "x", "c", null, null, null},
        {"\u0000", "\uDC00", "KEY_DELAY_MS_TIME", "99999999999999999999"},
        {"user", HUGE, "KEY_DELAY_MS_TIME", "50"},
        sparse(),
        large(),
    };

    private static String[] sparse() {
        String[] pairs = new String[64];
        for (int i = 0; i < pairs.length; i += 3) {
            pairs[i] = "k" + i;
        }
        return pairs;
    }

    private static String[] large() {
        String[] pairs = new String[20000];
        for (int i = 0; i < pairs.length; i++) {
            pairs[i] = (i % 2 == 0 ? "user" : "value") + i;
        }
        pairs[0] = "KEY_DELAY_MS_TIME";
        pairs[1] = "50";
        return pairs;
    }

    private static final long[] LONGS = {0, 1, -1, 0x10, 0x11, 512, Long.MIN_VALUE, Long.MAX_VALUE};
    private static final long[] DELAYS = {Long.MAX_VALUE, -1, 3_600_000, 10, 0};
    private static final int[] INTS = {0, 1, 3, 17, 50, 1000, -1, Integer.MIN_VALUE, Integer.MAX_VALUE};

    /** Bytes of the text as the library receives it (modified UTF-8). */
    static int modifiedUtf8Length(String s) {
        if (s == null) {
            return 0;
        }
        int n = 0;
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            n += c == 0 ? 2 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
        return n;
    }

    private static <T> T pick(SplittableRandom random, T[] pool) {
        return pool[random.nextInt(pool.length)];
    }

    private static long pickLong(SplittableRandom random, long[] pool) {
        return pool[random.nextInt(pool.length)];
    }

    /** One random native call; false when its answer is wrong. */
    private static boolean call(SplittableRandom random, long handle, Application other, StringBuilder why) {
        long h = random.nextInt(8) == 0 ? 0 : handle; // handle 0 now and then
        String app = pick(random, APP_KEYS);
        String[] pairs = pick(random, PAIRS);
        switch (random.nextInt(17)) {
            case 0:
                d.e3d202a(pick(random, TEXTS));
                return true;
            case 1: {
                String r = d.e1fe8b6(h, app, pairs, pick(random, TEXTS));
                return h != 0 || expectEmpty(r, "e1fe8b6", why);
            }
            case 2: {
                String r = d.ee29318(h, app, pairs);
                return h != 0 || expectEmpty(r, "ee29318", why);
            }
            case 3: {
                String r = d.e19e709(h, app, pairs);
                return h != 0 || expectEmpty(r, "e19e709", why);
            }
            case 4: {
                String r = d.e643706(h, app, pick(random, NAMES));
                return h != 0 || expectEmpty(r, "e643706", why);
            }
            case 5: {
                String r = d.ef13fa9(h, pick(random, NAMES));
                return h != 0 || expectEmpty(r, "ef13fa9", why);
            }
            case 6:
                d.e14f7fc(h, app, pairs);
                return true;
            case 7: {
                String text = pick(random, TEXTS);
                int n = modifiedUtf8Length(text);
                boolean expected = h != 0 && (n == 0 || n > 40);
                boolean got = d.e922a9b(h, app, text);
                if (got != expected) {
                    why.append("e922a9b(").append(h).append(", ").append(n).append(" bytes) = ").append(got);
                    return false;
                }
                return true;
            }
            case 8:
                d.ec77e8b(pickLong(random, LONGS));
                return true;
            case 9:
                d.e9cb1c6(h);
                return true;
            case 10:
                d.e5ba099(h, app, pairs, pickLong(random, DELAYS));
                return true;
            case 11:
                d.e513ceb(INTS[random.nextInt(INTS.length)], INTS[random.nextInt(INTS.length)], pick(random, TEXTS));
                return true;
            case 12:
                d.e63ee40(pickLong(random, LONGS));
                return true;
            case 13:
                d.efa82dd(h, app, pick(random, VALUES));
                return true;
            case 14:
                d.e2d0e2f(h, app, pick(random, NAMES), pick(random, VALUES));
                return true;
            case 15:
                d.eda9fef(h, pick(random, NAMES), pick(random, VALUES));
                return true;
            default: {
                long second = d.e30eee1(random.nextBoolean() ? other : null);
                if (second != 0) {
                    why.append("a second e30eee1 gave a handle");
                    return false;
                }
                return true;
            }
        }
    }

    private static boolean expectEmpty(String r, String method, StringBuilder why) {
        if (!"".equals(r)) {
            why.append(method).append(" with handle 0 gave <").append(Check.show(r)).append(">");
            return false;
        }
        return true;
    }

    /** Empties the host's records now and then, so a long mix keeps no history. */
    private static Thread startDrainer(AtomicLong hostEvents) {
        Thread drainer = new Thread(() -> {
            while (!Thread.currentThread().isInterrupted()) {
                synchronized (d.events) {
                    hostEvents.addAndGet(d.events.size());
                    d.events.clear();
                }
                d.calls.clear();
                d.posts.clear();
                d.replies.clear();
                try {
                    Thread.sleep(50);
                } catch (InterruptedException e) {
                    return;
                }
            }
        });
        drainer.setDaemon(true);
        drainer.start();
        return drainer;
    }

    @Case
    public static void mix() throws Exception {
        final int threads = intProperty("risk.soak.threads", 64);
        final int calls = intProperty("risk.soak.calls", 100);
        final int burst = intProperty("risk.soak.events", 2000);
        final int burstThreads = Math.max(1, intProperty("risk.soak.eventThreads", 8));
        final long seed = Long.parseLong(System.getProperty("risk.soak.seed", "20240611"));
        final int rounds = Math.max(1, intProperty("risk.soak.rounds", 3));
        long totalCalls = 0;

        d.reset();
        // No network: every post the library asks for gets this answer.
        d.postReply = new Object[] {Integer.valueOf(200), new byte[] {1, 2, 3, 4, 5, 6, 7, 8}};
        Application app = Fixtures.application(Fixtures.PACKAGE, new File(Fixtures.workDir(), "data"));
        final long handle = d.e30eee1(app);
        Check.isTrue(handle != 0, "e30eee1 gives a handle");
        d.e14f7fc(handle, "soak-burst", null); // the context that counts the burst
        d.e9cb1c6(handle);
        final Application other = Fixtures.application("com.example.second", new File(Fixtures.workDir(), "other"));
        System.gc();
        long rssStart = rssKib();
        System.out.println("soak: jvm rss at start " + rssStart + " KiB, java heap in use " + heapKib()
                + " KiB (SDK created, delivery on)");

        AtomicLong hostEvents = new AtomicLong();
        Thread drainer = startDrainer(hostEvents);

        // ---- the mix, in rounds: growth that goes on round after round is a
        // leak, growth that stops is the allocator and the VM settling ----
        long rssBefore = rssStart;
        for (int round = 1; round <= rounds; round++) {
            final AtomicLong made = new AtomicLong();
            final AtomicReference<String> failure = new AtomicReference<>();
            final CyclicBarrier start = new CyclicBarrier(threads);
            Thread[] workers = new Thread[threads];
            long mixStart = System.nanoTime();
            for (int t = 0; t < threads; t++) {
                final SplittableRandom random = new SplittableRandom(seed + (long) round * threads + t);
                workers[t] = new Thread(() -> {
                    try {
                        start.await();
                        for (int i = 0; i < calls && failure.get() == null; i++) {
                            StringBuilder why = new StringBuilder();
                            boolean ok = call(random, handle, other, why);
                            made.incrementAndGet();
                            if (!ok) {
                                failure.compareAndSet(null, why.toString());
                            }
                        }
                    } catch (Throwable e) {
                        failure.compareAndSet(null, "thread died: " + e);
                    }
                }, "soak-" + t);
                workers[t].start();
            }
            for (Thread worker : workers) {
                worker.join();
            }
            long mixMs = (System.nanoTime() - mixStart) / 1_000_000;
            totalCalls += made.get();
            System.gc();
            long rss = rssKib();
            System.out.println("soak: jvm mix round " + round + " of " + rounds + ": " + threads + " threads x " + calls
                    + " calls, " + made.get() + " native calls in " + mixMs + " ms, "
                    + (failure.get() == null ? "all answers right" : "FAILED: " + failure.get())
                    + "; rss " + rss + " KiB (" + (rss - rssBefore >= 0 ? "+" : "") + (rss - rssBefore) + ")");
            rssBefore = rss;
            Check.isTrue(failure.get() == null, "mix: " + failure.get());
            Check.isTrue(made.get() == (long) threads * calls, "every call made");
        }
        System.out.println("soak: jvm mix: " + totalCalls + " native calls made");

        // ---- the event burst ----
        drainer.interrupt();
        drainer.join();
        synchronized (d.events) {
            d.events.clear();
        }
        final int base = 1_000_000_000;
        Thread[] senders = new Thread[burstThreads];
        for (int t = 0; t < burstThreads; t++) {
            final int first = t;
            senders[t] = new Thread(() -> {
                for (int i = first; i < burst; i += burstThreads) {
                    d.e513ceb(2, base + i, "burst");
                }
            });
        }
        long burstStart = System.nanoTime();
        for (Thread sender : senders) {
            sender.start();
        }
        for (Thread sender : senders) {
            sender.join();
        }
        final Set<Integer> seen = new HashSet<>();
        long idleSince = System.nanoTime();
        long deadline = System.nanoTime() + 60_000_000_000L;
        while (seen.size() < burst && System.nanoTime() < deadline) {
            int before = seen.size();
            synchronized (d.events) {
                for (d.Event e : d.events) {
                    if ("soak-burst".equals(e.appKey) && e.type == 2 && e.code >= base && e.code < base + burst) {
                        seen.add(e.code);
                    }
                }
                d.events.clear();
            }
            if (seen.size() != before) {
                idleSince = System.nanoTime();
            } else if (System.nanoTime() - idleSince > 10_000_000_000L) {
                break; // nothing arrived for ten seconds: the rest is lost
            }
            Thread.sleep(20);
        }
        long burstMs = (System.nanoTime() - burstStart) / 1_000_000;
        int lost = burst - seen.size();
        System.out.println("soak: jvm event burst " + burst + " events from " + burstThreads + " Java threads: "
                + seen.size() + " reached the host in " + burstMs + " ms, lost " + lost);

        d.postReply = null;
        System.gc();
        long rssEnd = rssKib();
        System.out.println("soak: jvm rss at end " + rssEnd + " KiB (" + (rssEnd - rssStart)
                + " KiB more than at start), java heap in use " + heapKib() + " KiB; "
                + hostEvents.get() + " events reached the host during the mix");
        // Java's events beyond the dispatcher's budget may be dropped by
        // design (the count above says how many); none arriving at all means
        // delivery is broken.
        Check.isTrue(burst == 0 || !seen.isEmpty(), "no burst event reached the host");
    }
}
