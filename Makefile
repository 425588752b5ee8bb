# Quick start: `make demo` and `make test`. Everything is built with CMake
# in $(BUILD); both programs land in $(BUILD)/bin.
BUILD ?= build
CMAKE ?= cmake
CPACK ?= cpack
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
EXAMPLE ?= examples/orders.cmd
# The quiet steps (demo, install, package) write their build output here.
LOG ?= $(BUILD)/build.log
# Only `make test` (and the sanitizer and fuzzer builds) insist on GoogleTest;
# without it the other targets leave the tests out.
NEEDTESTS ?= OFF

.PHONY: all tools configure build programs demo test package clean

all: build

tools:
	@command -v $(CMAKE) >/dev/null || { echo "cmake is missing: install the package cmake"; exit 1; }
	@command -v c++ >/dev/null || { echo "a C++ compiler is missing: install the package g++"; exit 1; }

configure: tools
	$(CMAKE) -S . -B $(BUILD) -DCMDTOOLS_NEED_TESTS=$(NEEDTESTS)

build: configure
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# Only the two programs, with the build's output in $(LOG): shown (its end)
# only when the build fails.
programs: tools
	@echo "== building cmdprint and cmdmigr in $(BUILD)/bin (the build's output goes to $(LOG))"
	@mkdir -p $(BUILD)
	@{ $(CMAKE) -S . -B $(BUILD) -DCMDTOOLS_NEED_TESTS=$(NEEDTESTS) && \
	   $(CMAKE) --build $(BUILD) -j $(JOBS) --target cmdprint cmdmigr; } >$(LOG) 2>&1 || \
	 { tail -n 25 $(LOG); echo "== the build failed: its whole output is in $(LOG)"; exit 1; }

demo: programs
	@echo "== cmdprint $(EXAMPLE) CON"
	@$(BUILD)/bin/cmdprint $(EXAMPLE) CON | tr -d '\f\032'
	@echo "== cmdmigr $(EXAMPLE) $(BUILD)/orders.txt"
	@$(BUILD)/bin/cmdmigr $(EXAMPLE) $(BUILD)/orders.txt
	@echo "== $(BUILD)/orders.txt"
	@tr -d '\r' < $(BUILD)/orders.txt
	@echo "== cmdmigr -r -n examples/folder (the folder mode, a dry run: nothing written; two files fail)"
	@$(BUILD)/bin/cmdmigr -r -n examples/folder || true

test: NEEDTESTS = ON
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# `make package`: cmdtools-VERSION-Linux-x86_64.tar.gz and the Debian package
# in $(BUILD) (the Windows zip comes from the Windows build, .ci/windows).
package: programs
	@$(CPACK) --config $(BUILD)/CPackConfig.cmake -B $(BUILD) >>$(LOG) 2>&1 || \
	 { tail -n 25 $(LOG); echo "== cpack failed: its whole output is in $(LOG)"; exit 1; }
	@sed -n 's/^CPack: - package: \(.*\) generated\.$$/\1/p' $(LOG)

clean:
	rm -rf $(BUILD)

# `make windows-test`: both programs and the tests cross-compiled for Windows
# with mingw-w64 in build-win and the tests run under wine (see .ci/windows,
# which installs the compilers and wine with apt-get when they are missing).
# `make windows-package`: the same build, then build-win/cmdtools-VERSION-win64.zip.
.PHONY: windows-test windows-package

windows-test:
	sh .ci/windows

windows-package:
	sh .ci/windows package

# `make bench`: start-up cost of both programs and the rate and memory of their
# folder mode over -j against a batch floor and one run per file, measured on
# a Release build of their own in $(BENCH_BUILD) (see doc/benchmarks.md; its
# settings, such as TREE=2000 PASSES=1 MEMTREE=0 SHAPES=flat JSWEEP="1 15"
# for a quick run, go on the command line or in the environment).
# `make bench BASE=COMMIT`: the programs of COMMIT too, built beside with the
# same flags and run in turn with these on the same trees.
# `make bench CSV=1`: the folder runs with --csv too, real and dry, each
# against the same run without it.
# `make mkcmd`: the benchmarks' generator of command files alone, in
# $(BENCH_BUILD)/bench-tools/mkcmd.
# `make install PREFIX=/opt/cmdtools`: the programs, their man pages, the
# documents (README, rulings) and the Tab completion for bash and zsh;
# DESTDIR=/tmp/stage puts it all under /tmp/stage.
BENCH_BUILD ?= build-bench
BENCH_CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
BASE ?=
CSV ?=
PREFIX ?= /usr/local

.PHONY: bench mkcmd install

bench:
	@command -v $(CMAKE) >/dev/null || { echo "cmake is missing: install the package cmake"; exit 1; }
	$(CMAKE) -S . -B $(BENCH_BUILD) $(BENCH_CMAKE_FLAGS)
	$(CMAKE) --build $(BENCH_BUILD) -j $(JOBS) --target cmdprint cmdmigr
	BASE='$(BASE)' CSV='$(CSV)' BENCH_CMAKE_FLAGS='$(BENCH_CMAKE_FLAGS)' sh bench/run.sh $(BENCH_BUILD)

mkcmd: $(BENCH_BUILD)/bench-tools/mkcmd

$(BENCH_BUILD)/bench-tools/mkcmd: bench/mkcmd.cpp tests/fixture.cpp tests/fixture.h
	@command -v $(CXX) >/dev/null || { echo "a C++ compiler is missing: install the package g++"; exit 1; }
	@mkdir -p $(@D)
	$(CXX) -std=c++20 -O2 -Wall -Wextra -I tests -o $@ bench/mkcmd.cpp tests/fixture.cpp

install: programs
	$(CMAKE) --install $(BUILD) --prefix $(PREFIX)

# `make sanitize`: the whole test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer in $(SAN_BUILD).
# `make fuzz`: the fuzzer (clang) run for $(FUZZ_SECONDS) seconds on
# $(FUZZ_JOBS) cores, starting from the checked-in corpus.
SAN_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
CLANGXX ?= clang++

.PHONY: sanitize tsan fuzz

sanitize:
	$(CMAKE) -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMDTOOLS_SANITIZE=ON -DCMDTOOLS_NEED_TESTS=ON
	$(CMAKE) --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# `make tsan`: the tests of code that runs on several threads (the runs of
# the renderers at once, the folder mode) built with ThreadSanitizer in
# $(TSAN_BUILD).
TSAN_BUILD ?= build-tsan
TSAN_TESTS ?= ^Runs[.]|^Folder

tsan:
	$(CMAKE) -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMDTOOLS_TSAN=ON -DCMDTOOLS_NEED_TESTS=ON
	$(CMAKE) --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

fuzz:
	@command -v $(CLANGXX) >/dev/null || { echo "the fuzzer needs clang: install the package clang"; exit 1; }
	CXX=$(CLANGXX) $(CMAKE) -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMDTOOLS_FUZZ=ON -DBUILD_TESTING=ON -DCMDTOOLS_NEED_TESTS=ON
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_cmdfile
	mkdir -p $(FUZZ_BUILD)/corpus
	cd $(FUZZ_BUILD) && ./tests/fuzz/fuzz_cmdfile -max_total_time=$(FUZZ_SECONDS) -fork=$(FUZZ_JOBS) \
	  -max_len=12000 -timeout=10 -print_final_stats=1 corpus $(CURDIR)/tests/fuzz/corpus
