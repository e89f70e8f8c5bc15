package com.qz.risktest;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * The back-end decoder (tools/risk_decoder/risk_decoder.py) run on what the
 * library produced, as an application's back end would run it. The
 * interpreter and the script come from the environment variables
 * RISK_PYTHON and RISK_DECODER.
 */
public final class Decoder {
    private Decoder() {}

    /** The decoder's JSON for these arguments; fails the case when it does not decode. */
    @SuppressWarnings("unchecked")
    public static Map<String, Object> decode(String... args) throws IOException, InterruptedException {
        String python = System.getenv("RISK_PYTHON");
        String script = System.getenv("RISK_DECODER");
        if (python == null || script == null) {
            Check.fail("RISK_PYTHON and RISK_DECODER must name the decoder");
        }
        List<String> command = new ArrayList<>(List.of(python, "-B", script));
        command.addAll(List.of(args));
        Process process = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        process.getOutputStream().close();
        String out = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!process.waitFor(60, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            Check.fail("decoder did not finish");
        }
        Check.equal(0, process.exitValue(), "decoder exit status for " + command + ": " + out);
        return (Map<String, Object>) new RefServer.Json(out).parse();
    }
}
