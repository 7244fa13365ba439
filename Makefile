# Top-level commands: deps, build, tool, test, run, bench, dist (and clean).
BUILD_DIR := build
NATIVE_DIR := $(BUILD_DIR)/native
JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ $$n -gt 8 ] && n=8; echo $$n)

# Settings of the launcher's build, handed to CMake as given on the command line or in the
# environment (empty: the built-in value); changing any of them reconfigures $(BUILD_DIR):
#   QUORVEL_PRIMARY_ORIGIN, QUORVEL_FALLBACK_ORIGIN  the community's hosts, https://HOST[:PORT]
#   QUORVEL_FORMER_ORIGINS                           hosts used before, https://OLD[,https://OLDER]
#   QUORVEL_MANIFEST_PUBLIC_KEY                      the key that signs the update manifest
CONFIGURE_VARIABLES := QUORVEL_PRIMARY_ORIGIN QUORVEL_FALLBACK_ORIGIN QUORVEL_FORMER_ORIGINS QUORVEL_MANIFEST_PUBLIC_KEY
$(foreach v,$(CONFIGURE_VARIABLES),$(if $(findstring ',$($(v))),$(error $(v) must not contain a single quote)))
CONFIGURE_ARGS := $(foreach v,$(CONFIGURE_VARIABLES),'-D$(v)=$($(v))')

.PHONY: all deps build tool test run bench dist clean FORCE

all: build

deps:
	@./tools/install-deps.sh

# Rewritten only when the settings differ from the last configure, so only then does CMake run again.
$(BUILD_DIR)/configure-args: FORCE
	@mkdir -p $(BUILD_DIR)
	@printf '%s\n' $(CONFIGURE_ARGS) > $@.new
	@if cmp -s $@.new $@; then rm -f $@.new; else mv $@.new $@; fi

$(BUILD_DIR)/CMakeCache.txt: $(BUILD_DIR)/configure-args
	cmake -S . -B $(BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw32-toolchain.cmake -DCMAKE_BUILD_TYPE=Release $(CONFIGURE_ARGS) \
	  || { rm -f $(BUILD_DIR)/configure-args; exit 1; }
	@touch $@

# The operator's tool for Linux is a native CMake project of its own. Its tests need GoogleTest;
# a tree configured without it (make tool before make deps) is configured again once it is there.
NATIVE_TESTS := $(if $(wildcard /usr/src/googletest/CMakeLists.txt),with-tests,without-tests)
$(NATIVE_DIR)/configure-tests: FORCE
	@mkdir -p $(NATIVE_DIR)
	@echo $(NATIVE_TESTS) > $@.new
	@if cmp -s $@.new $@; then rm -f $@.new; else mv $@.new $@; fi

$(NATIVE_DIR)/CMakeCache.txt: $(NATIVE_DIR)/configure-tests
	cmake -S tools/quorvel-manifest -B $(NATIVE_DIR) -DCMAKE_BUILD_TYPE=Release
	@touch $@

# The operator's tool for Linux alone, $(NATIVE_DIR)/bin/quorvel-manifest: no cross build, no Wine.
tool: $(NATIVE_DIR)/CMakeCache.txt
	cmake --build $(NATIVE_DIR) -j $(JOBS) --target quorvel-manifest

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

# The release for operators in $(BUILD_DIR)/dist (see docs/operators.md, "Releasing the launcher").
dist: deps
	@$(MAKE) --no-print-directory -s build
	@./tools/make-dist.sh $(BUILD_DIR) $(BUILD_DIR)/dist

clean:
	rm -rf $(BUILD_DIR)
