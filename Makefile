# make build | make run | make test | make bench | make fuzz | make clang-check | make asan
BUILD    ?= build
FUZZDIR  ?= build-fuzz
ASANDIR  ?= build-asan
JOBS     ?= $(shell nproc)
# CI's smoke run replays every seed and mutates a few seconds per target (two processors
# take the targets two at a time); longer runs by hand.
ifeq ($(CI),true)
FUZZ_SECONDS ?= 6
endif
FUZZ_SECONDS ?= 20
# e.g. -DCMAKE_CXX_COMPILER_LAUNCHER=ccache for `make asan`
ASAN_CMAKE_FLAGS ?=
CMAKE_FLAGS ?=
ifeq ($(CI),true)
# CI runs the benchmarks only at their short sizes (bench-smoke below), built like the tests.
# Without line tables: nothing in CI reads a stack (the fuzz build keeps them for its reports).
CMAKE_FLAGS += -DHW_WERROR=ON -DHW_BENCH_CHECK=ON -DHW_DEBUG_INFO=OFF
endif

.PHONY: setup build run test unit bench-smoke fuzz clang-check bench tsan asan clean

setup:
	@scripts/setup

# The participants' app is always part of this build (a C++-only build configures
# with -DHW_STUDENT_APP=OFF by hand).
build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DHW_STUDENT_APP=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/hallwerk

# The benchmarks are built here so that a change that breaks one shows at once.
unit: build
	@cmake --build $(BUILD) -j $(JOBS) --target benches
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every benchmark once at its short size, one after the other, to see that each still runs
# to its end (about a minute on two processors); its figures mean nothing.
bench-smoke: build
	@cmake --build $(BUILD) -j $(JOBS) --target benches
	@scripts/bench-smoke $(BUILD)

# The benchmarks and the fuzz build compile while CTest runs, in the scheduler's idle class
# (chrt -i; nice 19 where that is refused): the suites wait on their pages, timers and child
# processes for part of their time, and the compilers take only what they leave unused. One
# after the other, so that no more than JOBS compilers run beside the suites. The bench smoke
# follows CTest (the fuzz build still beside it, idle), the fuzz smoke comes last; the
# background build is waited for also when something failed.
BACKGROUND := $(shell chrt -i 0 true 2>/dev/null && echo "chrt -i 0" || echo "nice -n 19")
FUZZ_CONFIGURE = env CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZDIR) -G Ninja -DHW_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
CTEST_ARGS ?=

test: build
	@mkdir -p $(BUILD); rm -f $(BUILD)/benches-built; \
	( $(BACKGROUND) cmake --build $(BUILD) -j $(JOBS) --target benches >$(BUILD)/benches-build.log 2>&1; \
	  echo $$? >$(BUILD)/benches-built; \
	  $(BACKGROUND) $(FUZZ_CONFIGURE) && $(BACKGROUND) cmake --build $(FUZZDIR) -j $(JOBS) --target fuzzers ) \
	  >$(BUILD)/fuzz-build.log 2>&1 & bg=$$!; \
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_ARGS); rc=$$?; \
	while [ ! -s $(BUILD)/benches-built ] && kill -0 $$bg 2>/dev/null; do sleep 1; done; \
	if [ "$$(cat $(BUILD)/benches-built 2>/dev/null)" != 0 ]; then \
	  cat $(BUILD)/benches-build.log; echo "test: building the benchmarks failed"; rc=1; fi; \
	if [ $$rc -eq 0 ]; then scripts/bench-smoke $(BUILD) || rc=1; fi; \
	if ! wait $$bg; then cat $(BUILD)/fuzz-build.log; echo "test: building the fuzz targets failed"; rc=1; fi; \
	[ $$rc -eq 0 ] || exit $$rc; \
	scripts/fuzz-smoke $(FUZZDIR) $(FUZZ_SECONDS) $(JOBS)

# A short smoke run of every fuzz target under ASan and UBSan (warnings are gated by the
# g++ build, not by clang's); longer runs by hand
# with FUZZ_SECONDS=600 make fuzz.
fuzz: setup
	@$(FUZZ_CONFIGURE)
	@cmake --build $(FUZZDIR) -j $(JOBS) --target fuzzers
	@scripts/fuzz-smoke $(FUZZDIR) $(FUZZ_SECONDS) $(JOBS)

# clang reads every test unit (syntax only), so the tests keep compiling for `make asan`;
# not part of make test (some 16 processor-minutes).
clang-check: setup
	@CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZDIR) -G Ninja -DHW_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZDIR) -j $(JOBS) --target test_syntax

# The whole library and every test built with clang under ASan and UBSan, then the whole
# suite run; a report fails the run. Not part of make test: a full run took
# 64 minutes at JOBS=2 (the build nearly all of it, the suite about 3), beyond what CI allows.
asan: setup
	@CC=clang-19 CXX=clang++-19 cmake -S . -B $(ASANDIR) -G Ninja -DHW_ASAN=ON $(ASAN_CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASANDIR) -j $(JOBS)
# Reports go to files, one a process, and any file fails the run: a child whose failure
# the caller takes as an answer (the table reader's helper) would hide its report.
	@rm -rf $(ASANDIR)/reports && mkdir -p $(ASANDIR)/reports
	@UBSAN_OPTIONS=print_stacktrace=1:log_path=$(abspath $(ASANDIR))/reports/ubsan \
	  ASAN_OPTIONS=log_path=$(abspath $(ASANDIR))/reports/asan \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer ctest --test-dir $(ASANDIR) --output-on-failure -j $(JOBS); \
	  rc=$$?; for f in $(ASANDIR)/reports/*; do [ -e "$$f" ] || continue; echo "== $$f"; cat "$$f"; rc=1; done; exit $$rc

# bench_answer_storm's Node reference (ws from npm, pinned by its lock file) is installed
# here, not by setup: the tests do not need it.
bench: build
	@if command -v npm >/dev/null && [ ! -d bench/ref/node_modules/ws ]; then \
	  (cd bench/ref && npm ci --no-audit --no-fund --silent) || echo "bench: the Node reference could not be installed"; fi
	@cmake -S . -B $(BUILD) -DHW_BENCH_CHECK=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target benches
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b || exit 1; done

# The runtime, engine and session-row tests under ThreadSanitizer: the engine, its
# broadcast and the store writer run on several threads; the session commands' tests start
# the program itself, so it is built the same way. Not part of `make test`:
# it compiles the whole core a second time (about 16 minutes with JOBS=2 on a busy
# 8-core machine, the test runs themselves under a minute).
TSANDIR ?= build-tsan
TSAN_TESTS := test_rt test_session_engine test_live
tsan: setup
	@cmake -S . -B $(TSANDIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
	@cmake --build $(TSANDIR) -j $(JOBS) --target $(TSAN_TESTS) hallwerk
	@for t in $(TSAN_TESTS); do TSAN_OPTIONS="halt_on_error=1" $(TSANDIR)/$$t || exit 1; done

clean:
	rm -rf $(BUILD) $(FUZZDIR) $(TSANDIR) $(ASANDIR)
