.PHONY: run test lint bench build

run:
	bash scripts/run

test:
	bash scripts/test

lint:
	bash scripts/lint

build:
	bash scripts/install-deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j$$(nproc)

bench: build
	bash scripts/bench
