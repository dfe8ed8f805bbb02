# The entry points: `make demo`, `make test`, `make format`. Everything else is
# CMake. `make demo` needs only cmake, make and a C++17 compiler; `make test`
# also needs GoogleTest and python3 and says so when one is missing.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= 2
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

.PHONY: all build demo test format clean

all: build

build:
	$(CONFIGURE) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo:
	$(CONFIGURE) -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	sh demo/run.sh $(BUILD)/bin

test:
	@mkdir -p $(BUILD)
	@$(CONFIGURE) -DBUILD_TESTING=ON $(CMAKE_FLAGS) > $(BUILD)/configure.log 2>&1 || \
	    { cat $(BUILD)/configure.log; exit 1; }
	@if [ -f $(BUILD)/test-tools-missing.txt ]; then cat $(BUILD)/test-tools-missing.txt >&2; exit 1; fi
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Formats every C++ source and header in place after .clang-format.
FORMAT_DIRS = common gif tools tests bench examples
format:
	find $(wildcard $(FORMAT_DIRS)) \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format -i

clean:
	rm -rf $(BUILD)
