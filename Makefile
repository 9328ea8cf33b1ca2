# Entry points; everything else is CMake. `make demo` and `make test` do all set-up.
JOBS ?= $(shell nproc)

.PHONY: deps release asan tsan demo test test-unit test-release test-asan test-tsan test-ecosystem test-format format bench fuzz-smoke clean

deps:
	@scripts/install-deps

release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)

# Only what the demo needs (the tool and the simulator), not the tests.
demo: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target tarvex tarvex-sim
	@scripts/demo

test-release: release
	@cd build/release && ctest --output-on-failure -j $(JOBS)

test-asan: asan
	@cd build/asan && ctest --output-on-failure -j $(JOBS)

# The thread sanitizer over every test: the worker pool and all its users.
test-tsan: tsan
	@cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# Everything CI runs: the layout of the sources, the three unit-test builds, the
# fuzz smoke and the ecosystem checks.
test: test-format test-unit fuzz-smoke test-ecosystem

# Every C++ source as clang-format lays it out (`make format` rewrites them so).
test-format:
	@scripts/install-deps clang-format
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
	@echo "test-format: every C++ source is laid out as .clang-format says"

format:
	@scripts/install-deps clang-format
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

# The release and sanitizer builds of all unit, golden and robustness tests.
test-unit: test-release test-asan test-tsan

# The Debian package (checked by lintian), the manual page, the many-runs
# workflow and the read-back by OpenMS; installs what they need first.
test-ecosystem:
	@scripts/install-deps topp snakemake python3 man-db lintian dpkg-dev
	@$(MAKE) --no-print-directory release
	@scripts/test-ecosystem

bench: release
	@bench/run_bench.sh

# Each fuzz target for about 30 s, when clang with the libFuzzer runtime is here.
fuzz-smoke:
	@if scripts/fuzz --available; then scripts/fuzz -t 30 -j 2; \
	else echo "fuzz-smoke: skipped (no clang with the libFuzzer runtime)"; fi

clean:
	rm -rf build
