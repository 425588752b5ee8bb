# Quick start: `make demo` and `make test`. Everything is built with CMake
# in $(BUILD).
BUILD ?= build
CMAKE ?= cmake
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
EXAMPLE ?= examples/orders.cmd

.PHONY: all configure build demo test clean

all: build

configure:
	@command -v $(CMAKE) >/dev/null || { echo "cmake is missing: install the package cmake"; exit 1; }
	@command -v c++ >/dev/null || { echo "a C++ compiler is missing: install the package g++"; exit 1; }
	$(CMAKE) -S . -B $(BUILD)

build: configure
	$(CMAKE) --build $(BUILD) -j $(JOBS)

demo: build
	@echo "== cmdprint $(EXAMPLE) CON"
	@$(BUILD)/report/cmdprint $(EXAMPLE) CON | tr -d '\f\032'
	@echo "== cmdmigr $(EXAMPLE) $(BUILD)/orders.txt"
	@$(BUILD)/convert/cmdmigr $(EXAMPLE) $(BUILD)/orders.txt
	@echo "== $(BUILD)/orders.txt"
	@tr -d '\r' < $(BUILD)/orders.txt

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# `make windows-test`: both programs and the tests cross-compiled for Windows
# with mingw-w64 in build-win and the tests run under wine (see .ci/windows,
# which installs the compilers and wine with apt-get when they are missing).
.PHONY: windows-test

windows-test:
	sh .ci/windows

# `make bench`: start-up cost and throughput of both programs, measured on a
# Release build of their own in $(BENCH_BUILD) (see bench/run.sh).
# `make install PREFIX=/opt/cmdtools`: the programs and their man pages.
BENCH_BUILD ?= build-bench
PREFIX ?= /usr/local

.PHONY: bench install

bench:
	@command -v $(CMAKE) >/dev/null || { echo "cmake is missing: install the package cmake"; exit 1; }
	$(CMAKE) -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	$(CMAKE) --build $(BENCH_BUILD) -j $(JOBS) --target cmdprint cmdmigr
	sh bench/run.sh $(BENCH_BUILD)

install: build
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

.PHONY: sanitize fuzz

sanitize:
	$(CMAKE) -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMDTOOLS_SANITIZE=ON
	$(CMAKE) --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

fuzz:
	@command -v $(CLANGXX) >/dev/null || { echo "the fuzzer needs clang: install the package clang"; exit 1; }
	CXX=$(CLANGXX) $(CMAKE) -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMDTOOLS_FUZZ=ON -DBUILD_TESTING=ON
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_cmdfile
	mkdir -p $(FUZZ_BUILD)/corpus
	cd $(FUZZ_BUILD) && ./tests/fuzz/fuzz_cmdfile -max_total_time=$(FUZZ_SECONDS) -fork=$(FUZZ_JOBS) \
	  -max_len=12000 -timeout=10 -print_final_stats=1 corpus $(CURDIR)/tests/fuzz/corpus
