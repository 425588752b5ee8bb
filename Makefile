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
