# Top-level commands: deps, build, test, bench (and clean).
BUILD_DIR := build
JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ $$n -gt 8 ] && n=8; echo $$n)

.PHONY: all deps build test bench clean

all: build

deps:
	@./tools/install-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw32-toolchain.cmake -DCMAKE_BUILD_TYPE=Release

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: deps
	@$(MAKE) --no-print-directory -s build
	@./tools/run-tests.sh $(BUILD_DIR)

bench: deps
	@$(MAKE) --no-print-directory -s build
	@./bench/run-bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
