package com.qz.risktest;

/**
 * Two methods marked @Case that the runner cannot call, beside one it can:
 * the run must fail and name both (ctest's runner.malformed_cases).
 */
public final class MalformedCaseSuite {
    private MalformedCaseSuite() {}

    @Case
    public static void callable() {}

    @Case
    public void notStatic() {}

    @Case
    public static void takesAnArgument(int unused) {}
}
