# Thin front door over CMake. Both entry points install the Debian packages
# first, so a fresh Debian 12 machine needs nothing else.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# ccache hits across clones in different folders (CI builds a fresh clone).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# Room for the normal, sanitizer and fuzz builds' objects (ccache's default is 5 GB).
export CCACHE_MAXSIZE ?= 20G

.PHONY: deps configure build run test sanitize bench package format clean

deps:
	scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only what it runs: the client, its core library and the demo provider.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target corvel-pro clash corvel-demo-panel
	scripts/run.sh $(BUILD_DIR)

test: build
	scripts/run-tests.sh $(BUILD_DIR)
	JOBS=$(JOBS) scripts/fuzz-smoke.sh $(BUILD_DIR)

# The core's tests under AddressSanitizer + UndefinedBehaviorSanitizer.
sanitize: deps
	JOBS=$(JOBS) scripts/sanitize-core.sh $(BUILD_DIR)

bench: build
	scripts/run-benchmarks.sh $(BUILD_DIR)

# The Debian package, built from what the package holds only; it lands in
# $(BUILD_DIR)/package/.
package: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target corvel-deb

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-fuzz $(BUILD_DIR)-asan
