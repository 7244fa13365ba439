# Top-level commands: deps, build, test, run, bench (and clean).
BUILD_DIR := build
NATIVE_DIR := $(BUILD_DIR)/native
JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ $$n -gt 8 ] && n=8; echo $$n)

.PHONY: all deps build test run bench clean

all: build

deps:
	@./tools/install-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw32-toolchain.cmake -DCMAKE_BUILD_TYPE=Release

# The operator's tool for Linux is a native CMake project of its own.
$(NATIVE_DIR)/CMakeCache.txt:
	cmake -S tools/quorvel-manifest -B $(NATIVE_DIR) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD_DIR)/CMakeCache.txt $(NATIVE_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cmake --build $(NATIVE_DIR) -j $(JOBS)

test: deps
	@$(MAKE) --no-print-directory -s build
	@./tools/run-tests.sh $(BUILD_DIR)

run: deps
	@$(MAKE) --no-print-directory -s build
	@./tools/run-demo.sh $(BUILD_DIR)

bench:
	@./tools/install-deps.sh --bench
	@$(MAKE) --no-print-directory -s build
	@./bench/run-bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
