# Two entry points do all the set-up on a fresh Debian 12 machine:
#   make run   - install what is needed, build, start korvanta
#   make test  - install what is needed, build, run every test through CTest
#   make check - every test again under ASan and UBSan (build-asan), and the
#                threaded tests under TSan (build-tsan); any report fails
BUILD_DIR := build
# The test binaries that run threads, labelled "threads" in tests/.
TSAN_TARGETS := capture_engine_tests net_tests platform_tests
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test check bench fuzz package format clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake --preset default; fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/bin/korvanta

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

check: deps
	@if [ ! -f build-asan/build.ninja ]; then cmake --preset asan; fi
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)
	@if [ ! -f build-tsan/build.ninja ]; then cmake --preset tsan; fi
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L threads

bench: build
	./bench/run-all.sh $(BUILD_DIR)

package: build
	cd $(BUILD_DIR) && cpack -G DEB

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan
