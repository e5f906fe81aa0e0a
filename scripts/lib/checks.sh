# Shared by the test scripts that print one PASS or FAIL line a check (sourced, not run).
passed=0
failed=0

# check DESCRIPTION CONDITION-STATUS: prints PASS or FAIL and counts it.
check() {
    if [ "$2" -eq 0 ]; then
        echo "PASS: $1"
        passed=$((passed + 1))
    else
        echo "FAIL: $1"
        failed=$((failed + 1))
    fi
}
