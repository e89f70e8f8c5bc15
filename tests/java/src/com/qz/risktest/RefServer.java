package com.qz.risktest;

import com.qz.mobile.risk.a.d;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * The reference risk server for the JVM suites that drive the SDK library
 * against it: started once per process from the environment variables
 * RISK_PYTHON (the interpreter) and RISK_REFERENCE_SERVER (the script),
 * stopped when the JVM exits (its standard input is closed). Also a small
 * JSON reader for the server's answers and for the decoder tool's output.
 */
public final class RefServer {
    private RefServer() {}

    private static String base;

    /** "http://127.0.0.1:PORT". */
    public static synchronized String base() throws IOException {
        if (base != null) {
            return base;
        }
        String python = System.getenv("RISK_PYTHON");
        String script = System.getenv("RISK_REFERENCE_SERVER");
        if (python == null || script == null) {
            Check.fail("RISK_PYTHON and RISK_REFERENCE_SERVER must name the reference server");
        }
        ProcessBuilder builder =
                new ProcessBuilder(python, "-B", script, "--port", "0", "--exit-on-stdin-eof");
        builder.redirectError(ProcessBuilder.Redirect.INHERIT);
        Process process = builder.start();
        Runtime.getRuntime().addShutdownHook(new Thread(() -> stop(process)));
        BufferedReader out = new BufferedReader(
                new InputStreamReader(process.getInputStream(), StandardCharsets.US_ASCII));
        String line = out.readLine();
        if (line == null || !line.startsWith("PORT ")) {
            stop(process);
            Check.fail("reference server did not start: " + line);
        }
        base = "http://127.0.0.1:" + Integer.parseInt(line.substring(5).trim());
        return base;
    }

    /** Closing standard input stops the server; it is killed if it lingers. */
    private static void stop(Process process) {
        try {
            process.getOutputStream().close();
            if (!process.waitFor(5, TimeUnit.SECONDS)) {
                process.destroyForcibly();
            }
        } catch (IOException | InterruptedException e) {
            process.destroyForcibly();
        }
    }

    /** One control request; the answer's text (HTTP 200 required). */
    public static String request(String method, String path, String json) throws IOException {
        HttpURLConnection connection = (HttpURLConnection) new URL(base() + path).openConnection();
        connection.setRequestMethod(method);
        connection.setConnectTimeout(10000);
        connection.setReadTimeout(10000);
        if (json != null) {
            byte[] body = json.getBytes(StandardCharsets.UTF_8);
            connection.setDoOutput(true);
            connection.setFixedLengthStreamingMode(body.length);
            try (OutputStream out = connection.getOutputStream()) {
                out.write(body);
            }
        }
        int status = connection.getResponseCode();
        String text;
        try (InputStream in = status >= 400 ? connection.getErrorStream() : connection.getInputStream()) {
            text = in == null ? "" : new String(in.readAllBytes(), StandardCharsets.UTF_8);
        }
        connection.disconnect();
        Check.equal(200, status, method + " " + path + " " + json + ": " + text);
        return text;
    }

    /**
     * Forgets the records; the settings given apply from now on (the others
     * take their defaults). The host class's recordings are reset too.
     */
    public static void settings(String json) throws IOException {
        request("POST", "/__reset", "");
        request("POST", "/__control", json);
        d.reset();
    }

    /** The decoded requests the server received, in arrival order. */
    @SuppressWarnings("unchecked")
    public static List<Map<String, Object>> records() throws IOException {
        return (List<Map<String, Object>>) (List<?>) new Json(request("GET", "/__requests", null)).parse();
    }

    @SuppressWarnings("unchecked")
    public static Map<String, Object> object(Map<String, Object> record, String key) {
        return (Map<String, Object>) record.get(key);
    }

    /** A small JSON reader: objects as maps, arrays as lists, numbers as Long or Double. */
    public static final class Json {
        private final String text;
        private int at;

        public Json(String text) {
            this.text = text;
        }

        public Object parse() {
            Object value = value();
            space();
            if (at != text.length()) {
                throw error("trailing text");
            }
            return value;
        }

        private IllegalArgumentException error(String what) {
            return new IllegalArgumentException("JSON: " + what + " at " + at);
        }

        private void space() {
            while (at < text.length() && " \t\r\n".indexOf(text.charAt(at)) >= 0) {
                at++;
            }
        }

        private boolean take(char c) {
            space();
            if (at < text.length() && text.charAt(at) == c) {
                at++;
                return true;
            }
            return false;
        }

        private void expect(char c) {
            if (!take(c)) {
                throw error("expected '" + c + "'");
            }
        }

        private Object value() {
            space();
            if (at >= text.length()) {
                throw error("no value");
            }
            char c = text.charAt(at);
            if (c == '{') {
                at++;
                Map<String, Object> map = new LinkedHashMap<>();
                if (take('}')) {
                    return map;
                }
                do {
                    space();
                    String key = string();
                    expect(':');
                    map.put(key, value());
                } while (take(','));
                expect('}');
                return map;
            }
            if (c == '[') {
                at++;
                List<Object> list = new ArrayList<>();
                if (take(']')) {
                    return list;
                }
                do {
                    list.add(value());
                } while (take(','));
                expect(']');
                return list;
            }
            if (c == '"') {
                return string();
            }
            for (String word : new String[] {"true", "false", "null"}) {
                if (text.startsWith(word, at)) {
                    at += word.length();
                    return word.equals("null") ? null : Boolean.valueOf(word.equals("true"));
                }
            }
            int start = at;
            while (at < text.length() && "+-0123456789.eE".indexOf(text.charAt(at)) >= 0) {
                at++;
            }
            String number = text.substring(start, at);
            if (number.isEmpty()) {
                throw error("unexpected '" + c + "'");
            }
            return number.matches("-?\\d+") ? (Object) Long.valueOf(number) : (Object) Double.valueOf(number);
        }

        private String string() {
            if (at >= text.length() || text.charAt(at) != '"') {
                throw error("expected a string");
            }
            at++;
            StringBuilder out = new StringBuilder();
            while (true) {
                if (at >= text.length()) {
                    throw error("open string");
                }
                char c = text.charAt(at++);
                if (c == '"') {
                    return out.toString();
                }
                if (c != '\\') {
                    out.append(c);
                    continue;
                }
                char e = text.charAt(at++);
                switch (e) {
                    case 'n': out.append('\n'); break;
                    case 't': out.append('\t'); break;
                    case 'r': out.append('\r'); break;
                    case 'b': out.append('\b'); break;
                    case 'f': out.append('\f'); break;
                    case 'u':
                        out.append((char) Integer.parseInt(text.substring(at, at + 4), 16));
                        at += 4;
                        break;
                    default: out.append(e); break;
                }
            }
        }
    }
}
