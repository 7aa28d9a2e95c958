.PHONY: run test bench build

run:
	scripts/run

test:
	scripts/test

build:
	scripts/install-deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j$$(nproc)

bench: build
	scripts/bench
