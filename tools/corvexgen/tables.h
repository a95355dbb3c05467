#pragma once
// The dispatch and symbol tables corvexgen writes, as data, and the checker of their invariants.
//
// The execution core binary-searches these tables and trusts their order, so the generator checks
// them before it writes anything; a test runs the same checker over hand-made broken tables.
#include <cstdint>
#include <string>
#include <vector>

namespace corvex::gen {

// One dispatch row; `function` is the C name of the translated function it enters.
struct Row {
    uint32_t address = 0;
    uint8_t thumb = 0;
    uint8_t interior = 0;
    uint8_t image = 0;
    std::string function;
    uint32_t function_start = 0;  // start address of `function` (orders interior rows in the BIOS table)
};

struct SymbolRow {
    uint32_t address = 0;
    std::string name;
};

struct DataSymbolRow {
    uint32_t address = 0;
    uint32_t size = 0;
    std::string name;
};

constexpr uint32_t kPrivateImageSlots = 8;

enum class TableKind : uint8_t { Main, Bios, Private };

// A translated instruction. The guest can stop before any instruction and be taken up there again
// through dispatch, so each one needs a row (entry or interior) in its function's table.
struct InstructionPoint {
    TableKind table = TableKind::Main;
    uint32_t address = 0;
    uint8_t thumb = 0;
    uint8_t image = 0;
    std::string function;
};

struct Tables {
    std::vector<Row> main;
    std::vector<Row> bios;
    std::vector<Row> private_rows;
    std::vector<uint64_t> private_keys;
    std::vector<uint32_t> private_slots;
    std::vector<InstructionPoint> instructions;  // not written out; checked against the rows
    std::vector<std::string> image_ids;          // kPrivateImageSlots entries; empty = unused slot
    std::vector<SymbolRow> symbols;
    std::vector<DataSymbolRow> data_symbols;
};

// image << 33 | thumb << 32 | address
uint64_t private_key(uint32_t image, bool thumb, uint32_t address);

// Sorts every table into the order the core relies on and builds the private key index:
//   main     address, then ARM before Thumb (entry rows before interior rows)
//   bios     address, Thumb flag, entry rows first, then interior rows by their function's start
//   private  image, address, Thumb flag, entry rows first
//   symbols  address, then name; data symbols by address, then name
void sort_tables(Tables* tables);

// Every broken invariant as one readable line; empty when the tables are sound. Checked:
//   - addresses with bit 0 clear, flags 0/1, image 0 in the main and BIOS tables, BIOS rows in
//     0x0000-0x3FFF and main rows above it, private images below kPrivateImageSlots with an id;
//   - each table's order (above); no (address, mode) twice in the main table, no (image, mode,
//     address) twice in the private table; in the BIOS table an entry row leads its group;
//   - every interior row names a function that has an entry row in the same table, and no function
//     has rows in two tables;
//   - private keys strictly ascending, each key that of the row its slot names, the slots a
//     permutation of all row numbers;
//   - function symbols sorted by address, data symbols sorted with each address once;
//   - every translated instruction has a row at its address, mode and image in its table.
std::vector<std::string> check_tables(const Tables& tables);

}  // namespace corvex::gen
