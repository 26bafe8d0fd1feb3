# Entry points; see README.md.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run install package check-package test sanitize fuzz fuzz-short bench clean

deps:
	tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds just the program (not the tests) and starts it.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target Kalvorant-nettest
	$(BUILD)/app/Kalvorant-nettest

# The program, its desktop entry and icons under PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, built by CPack in its own folder with the tests off:
# $(PKG_BUILD)/kalvorant-nettest_<version>-1_<arch>.deb
PKG_BUILD ?= build-pkg
package: deps
	cmake -S . -B $(PKG_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	rm -f $(PKG_BUILD)/kalvorant-nettest_*.deb
	cmake --build $(PKG_BUILD) -j $(JOBS) --target package

# Its fields, dependencies and files, as CI checks them.
check-package: package
	tools/check-package.sh $(PKG_BUILD)

test: build
	QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

sanitize: deps
	tools/sanitize.sh

# Every fuzz target for FUZZ_SECONDS each (default 60).
FUZZ_SECONDS ?= 60
fuzz: deps
	tools/fuzz.sh $(FUZZ_SECONDS)

fuzz-short: deps
	tools/fuzz.sh 20

bench: deps
	tools/bench.sh

clean:
	rm -rf build build-*
