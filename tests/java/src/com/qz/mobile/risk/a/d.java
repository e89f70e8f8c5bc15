package com.qz.mobile.risk.a;

import android.content.Context;
import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.net.URL;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;

/**
 * The SDK's host class as seen by the native library, for tests and the demo.
 * It declares the seventeen native methods and provides every static method
 * that the library calls back. Tests steer it through the public static
 * members: the texts the getters return, the reply of the HTTP post, and
 * switches that make any host method throw or return null. Events, situation
 * replies and posts are recorded in thread-safe lists.
 *
 * The three store mirrors are persistent key-value maps, each in a properties
 * file under the directory named by the system property "risk.mirror.dir"
 * (in memory only when it is not set), so a second JVM process sees what the
 * first one stored.
 */
public final class d {
    private d() {}

    // ---- native methods, in the library's registration order ----
    public static native String e3d202a(String name);

    public static native String e1fe8b6(long handle, String appKey, String[] pairs, String extra);

    public static native String ee29318(long handle, String appKey, String[] pairs);

    public static native String e19e709(long handle, String appKey, String[] pairs);

    public static native String e643706(long handle, String appKey, String name); // VARIANT-DROP

    public static native String ef13fa9(long handle, String key);

    public static native void e14f7fc(long handle, String appKey, String[] pairs);

    public static native boolean e922a9b(long handle, String appKey, String text);

    public static native boolean ec77e8b(long bits);

    public static native void e9cb1c6(long handle);

    public static native void e5ba099(long handle, String appKey, String[] pairs, long delayMs);

    public static native void e513ceb(int type, int code, String message);

    public static native void e63ee40(long mask);

    public static native void efa82dd(long handle, String appKey, String scene);

    public static native void e2d0e2f(long handle, String appKey, String name, String value);

    public static native void eda9fef(long handle, String key, String value);

    public static native long e30eee1(Context context);

    /**
     * Not one of the library's natives: the token benchmark binds it to a
     * native that only returns a new string, the floor of "e19e709".
     */
    public static native String benchNoop(long handle, String appKey, String[] pairs);

    // ---- switches ----

    /** Every host method throws. */
    public static volatile boolean throwAll;
    /** Every host method that returns an object returns null. */
    public static volatile boolean nullAll;
    /** Names of host methods that throw. */
    public static final Set<String> throwing = ConcurrentHashMap.newKeySet();
    /** Names of host methods that return null. */
    public static final Set<String> returningNull = ConcurrentHashMap.newKeySet();
    /** Every host call, by method name, in call order. */
    public static final List<String> calls = Collections.synchronizedList(new ArrayList<>());

    public static void reset() {
        throwAll = false;
        nullAll = false;
        throwing.clear();
        returningNull.clear();
        calls.clear();
        events.clear();
        replies.clear();
        posts.clear();
        texts.clear();
        postReply = null;
        hostNumber = 0;
        reenterHandle = 0;
    }

    private static void enter(String method) {
        calls.add(method);
        if (throwAll || throwing.contains(method)) {
            throw new IllegalStateException("host method " + method + " fails");
        }
    }

    private static boolean nulled(String method) {
        return nullAll || returningNull.contains(method);
    }

    // ---- HTTP post ----

    /** One post the library asked for. */
    public static final class Post {
        public final String url;
        public final byte[] body;

        Post(String url, byte[] body) {
            this.url = url;
            this.body = body;
        }
    }

    public static final List<Post> posts = Collections.synchronizedList(new ArrayList<>());
    /** When set, fc7ec8a returns this array instead of posting. */
    public static volatile Object[] postReply;

    public static Object[] fc7ec8a(String url, byte[] body) {
        enter("fc7ec8a");
        posts.add(new Post(url, body));
        if (nulled("fc7ec8a")) {
            return null;
        }
        Object[] canned = postReply;
        if (canned != null) {
            return canned;
        }
        try {
            HttpURLConnection connection = (HttpURLConnection) new URL(url).openConnection();
            connection.setRequestMethod("POST");
            connection.setDoOutput(true);
            connection.setConnectTimeout(10000);
            connection.setReadTimeout(10000);
            connection.setRequestProperty("Content-Type", "application/octet-stream");
            try (OutputStream out = connection.getOutputStream()) {
                out.write(body == null ? new byte[0] : body);
            }
            int status = connection.getResponseCode();
            InputStream in = status >= 400 ? connection.getErrorStream() : connection.getInputStream();
            byte[] data = new byte[0];
            if (in != null) {
                try (InputStream stream = in) {
                    data = stream.readAllBytes();
                }
            }
            connection.disconnect();
            return new Object[] {Integer.valueOf(status), data};
        } catch (IOException | RuntimeException e) {
            return null;
        }
    }

    // ---- events and situation replies ----

    /** One event handed to the host. */
    public static final class Event {
        public final String appKey;
        public final int type;
        public final int code;
        public final String message;

        Event(String appKey, int type, int code, String message) {
            this.appKey = appKey;
            this.type = type;
            this.code = code;
            this.message = message;
        }

        @Override
        public String toString() {
            return appKey + "/" + type + "/" + code + "/" + message;
        }
    }

    public static final List<Event> events = Collections.synchronizedList(new ArrayList<>());
    /** Situation replies as {appKey, reply}. */
    public static final List<String[]> replies = Collections.synchronizedList(new ArrayList<>());

    /**
     * Re-entering mode, while reenterHandle is not 0: an event with code
     * reenterCode makes f4887c4 call back into the library before it returns,
     * raising an event with the next code and switching delivery on again.
     */
    public static volatile long reenterHandle;
    public static volatile int reenterCode;

    public static void f4887c4(String appKey, int type, int code, String message) {
        enter("f4887c4");
        events.add(new Event(appKey, type, code, message));
        long handle = reenterHandle;
        if (handle != 0 && code == reenterCode) {
            e513ceb(type, code + 1, "raised by the host");
            e9cb1c6(handle);
        }
    }

    public static void f0100aa(String appKey, String reply) {
        enter("f0100aa");
        replies.add(new String[] {appKey, reply});
    }

    // ---- values ----

    public static volatile int hostNumber;
    /** Texts of f54d3eb and the text getters, by method name (absent: null). */
    public static final Map<String, String> texts = new ConcurrentHashMap<>();
    /** Names of the text getters (f54d3eb excluded). */
    public static final String[] TEXT_GETTERS = {"fc98f3d", "f88e8c0", "fbabaa8", "f4f0bb3", "fb417f2", "f822f4e", "fef56a0", "f905e9d", "fe53547", "f9eb9cf", "f9c88c1", "fc801c1", "f83f456", "f6e60da", "f13a96a", "f1578e2", "f50e08d", "fee4375", "fb1b846", "f525577", "f664d69", "f85b388", "f815fea", "fa7a091", "f7188e1", "f4bb4fd", "ff0ff68", "f4770a0", "f723eb4", "f28933f", "f0ea7a1", "fd7fd33", "f2cd759", "f8ee83d", "f562b64", "fd1ba48", "f47add0", "fa507ea", "fb58283", "f7404f8", "f55da6d", "f43b146"};

    public static int fa04a0b() {
        enter("fa04a0b");
        return hostNumber;
    }

    private static String text(String method) {
        enter(method);
        return nulled(method) ? null : texts.get(method);
    }

    public static String f54d3eb() {
        return text("f54d3eb");
    }

    public static String fc98f3d() {
        return text("fc98f3d");
    }

    public static String f88e8c0() {
        return text("f88e8c0");
    }

    public static String fbabaa8() {
        return text("fbabaa8");
    }

    public static String f4f0bb3() {
        return text("f4f0bb3");
    }

    public static String fb417f2() {
        return text("fb417f2");
    }

    public static String f822f4e() {
        return text("f822f4e");
    }

    public static String fef56a0() {
        return text("fef56a0");
    }

    public static String f905e9d() {
        return text("f905e9d");
    }

    public static String fe53547() {
        return text("fe53547");
    }

    public static String f9eb9cf() {
        return text("f9eb9cf");
    }

    public static String f9c88c1() {
        return text("f9c88c1");
    }

    public static String fc801c1() {
        return text("fc801c1");
    }

    public static String f83f456() {
        return text("f83f456");
    }

    public static String f6e60da() {
        return text("f6e60da");
    }

    public static String f13a96a() {
        return text("f13a96a");
    }

    public static String f1578e2() {
        return text("f1578e2");
    }

    public static String f50e08d() {
        return text("f50e08d");
    }

    public static String fee4375() {
        return text("fee4375");
    }

    public static String fb1b846() {
        return text("fb1b846");
    }

    public static String f525577() {
        return text("f525577");
    }

    public static String f664d69() {
        return text("f664d69");
    }

    public static String f85b388() {
        return text("f85b388");
    }

    public static String f815fea() {
        return text("f815fea");
    }

    public static String fa7a091() {
        return text("fa7a091");
    }

    public static String f7188e1() {
        return text("f7188e1");
    }

    public static String f4bb4fd() {
        return text("f4bb4fd");
    }

    public static String ff0ff68() {
        return text("ff0ff68");
    }

    public static String f4770a0() {
        return text("f4770a0");
    }

    public static String f723eb4() {
        return text("f723eb4");
    }

    public static String f28933f() {
        return text("f28933f");
    }

    public static String f0ea7a1() {
        return text("f0ea7a1");
    }

    public static String fd7fd33() {
        return text("fd7fd33");
    }

    public static String f2cd759() {
        return text("f2cd759");
    }

    public static String f8ee83d() {
        return text("f8ee83d");
    }

    public static String f562b64() {
        return text("f562b64");
    }

    public static String fd1ba48() {
        return text("fd1ba48");
    }

    public static String f47add0() {
        return text("f47add0");
    }

    public static String fa507ea() {
        return text("fa507ea");
    }

    public static String fb58283() {
        return text("fb58283");
    }

    public static String f7404f8() {
        return text("f7404f8");
    }

    public static String f55da6d() {
        return text("f55da6d");
    }

    public static String f43b146() {
        return text("f43b146");
    }
    // ---- store mirrors ----

    /** A persistent key-value map in one properties file. */
    public static final class Mirror {
        private final String name;
        private final Properties memory = new Properties();
        public volatile int puts;
        public volatile int removes;

        Mirror(String name) {
            this.name = name;
        }

        private File file(String suffix) {
            String dir = System.getProperty("risk.mirror.dir");
            return dir == null ? null : new File(dir, name + suffix + ".properties");
        }

        private Properties load(File file) {
            if (file == null) {
                return memory;
            }
            Properties properties = new Properties();
            if (file.isFile()) {
                try (InputStream in = new FileInputStream(file)) {
                    properties.load(in);
                } catch (IOException e) {
                    // An unreadable mirror holds nothing.
                }
            }
            return properties;
        }

        private void save(File file, Properties properties) {
            if (file == null) {
                return;
            }
            file.getParentFile().mkdirs();
            try (OutputStream out = new FileOutputStream(file)) {
                properties.store(out, null);
            } catch (IOException e) {
                // A mirror that cannot be written misses the write.
            }
        }

        public synchronized void put(String key, String value, String suffix) {
            puts++;
            File file = file(suffix);
            Properties properties = load(file);
            properties.setProperty(key, value);
            save(file, properties);
        }

        public synchronized String get(String key, String suffix) {
            return load(file(suffix)).getProperty(key);
        }

        public synchronized void remove(String key, String suffix) {
            removes++;
            File file = file(suffix);
            Properties properties = load(file);
            properties.remove(key);
            save(file, properties);
        }

        /** Number of entries (tests). */
        public synchronized int size(String suffix) {
            return load(file(suffix)).size();
        }
    }

    public static final Mirror mirror1 = new Mirror("mirror1");
    public static final Mirror mirror2 = new Mirror("mirror2");
    public static final Mirror mirror3 = new Mirror("mirror3");

    private static String nullableGet(String method, Mirror mirror, String key, String suffix) {
        enter(method);
        return nulled(method) ? null : mirror.get(key, suffix);
    }

    public static void f01ef2c(String key, String value, String file) {
        enter("f01ef2c");
        mirror1.put(key, value, file);
    }

    public static String f6eadf3(String key, String file) {
        return nullableGet("f6eadf3", mirror1, key, file);
    }

    public static void fac9c7d(String key, String file) {
        enter("fac9c7d");
        mirror1.remove(key, file);
    }

    public static void faeaeb3(String key, String value) {
        enter("faeaeb3");
        mirror2.put(key, value, "");
    }

    public static String f6a78aa(String key) {
        return nullableGet("f6a78aa", mirror2, key, "");
    }

    public static void f39995a(String key) {
        enter("f39995a");
        mirror2.remove(key, "");
    }

    public static void f74d83b(String key, String value) {
        enter("f74d83b");
        mirror3.put(key, value, "");
    }

    public static String f4e8f2b(String key) {
        return nullableGet("f4e8f2b", mirror3, key, "");
    }

    public static void f3f5864(String key) {
        enter("f3f5864");
        mirror3.remove(key, "");
    }
}
