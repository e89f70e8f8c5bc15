package com.qz.risktest;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;

/**
 * Runs the @Case methods of one suite class, in name order, or only the cases
 * named after the class:
 *
 * <pre>java com.qz.risktest.TestRunner SuiteClass [case ...]</pre>
 *
 * Prints one line per case and "N passed, N failed" at the end; the exit code
 * is non-zero when a case failed, a named case does not exist, a method marked
 * @Case is not static or takes arguments, or no case ran.
 */
public final class TestRunner {
    private TestRunner() {}

    public static void main(String[] args) throws Exception {
        if (args.length < 1) {
            System.out.println("usage: TestRunner SuiteClass [case ...]");
            System.exit(2);
        }
        Class<?> suite = Class.forName(args[0]);
        List<String> wanted = Arrays.asList(args).subList(1, args.length);
        List<Method> cases = new ArrayList<>();
        List<Method> malformed = new ArrayList<>();
        for (Method method : suite.getDeclaredMethods()) {
            if (!method.isAnnotationPresent(Case.class)) {
                continue;
            }
            if (!Modifier.isStatic(method.getModifiers()) || method.getParameterCount() != 0) {
                malformed.add(method);
            } else if (wanted.isEmpty() || wanted.contains(method.getName())) {
                cases.add(method);
            }
        }
        cases.sort(Comparator.comparing(Method::getName));
        malformed.sort(Comparator.comparing(Method::getName));
        int passed = 0;
        int failed = 0;
        // A @Case the runner cannot call fails the run, whichever cases were
        // asked for: it would otherwise be skipped without a word.
        for (Method method : malformed) {
            System.out.println("[ FAILED ] " + suite.getSimpleName() + "." + method.getName()
                    + ": a @Case must be static and take no arguments");
            failed++;
        }
        for (String name : wanted) {
            if (cases.stream().noneMatch(m -> m.getName().equals(name))
                    && malformed.stream().noneMatch(m -> m.getName().equals(name))) {
                System.out.println("[ FAILED ] " + suite.getSimpleName() + "." + name + ": no such case");
                failed++;
            }
        }
        for (Method method : cases) {
            String name = suite.getSimpleName() + "." + method.getName();
            System.out.println("[ RUN    ] " + name);
            System.out.flush();
            try {
                method.setAccessible(true);
                method.invoke(null);
                System.out.println("[     OK ] " + name);
                passed++;
            } catch (InvocationTargetException e) {
                System.out.println("[ FAILED ] " + name + ": " + e.getCause());
                e.getCause().printStackTrace(System.out);
                failed++;
            }
            System.out.flush();
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.out.flush();
        System.exit(failed > 0 || passed == 0 ? 1 : 0);
    }
}
