#include "tools/corvexgen/generator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "armv4t/emitter/function_emitter.h"
#include "armv4t/finder/function_finder.h"
#include "gba/sha1.h"
#include "tools/corvexgen/switch_scan.h"

namespace corvex::gen {

namespace {

struct Translated {
    std::string name;
    uint32_t start = 0;
    bool thumb = false;
    uint16_t image = 0;
    TableKind table = TableKind::Main;
    std::vector<uint32_t> resume_points;
    std::vector<uint32_t> instructions;  // every decoded instruction, the start included
    std::string body;
    std::vector<std::string> calls;  // translated functions the body names
};

std::string hex8(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// Characters outside [A-Za-z0-9_] become '_'.
std::string sanitize(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    }
    return out;
}

// Name key: image << 33 | address << 1 | thumb, as the finder keys functions.
uint64_t name_key(uint16_t image, uint32_t address, bool thumb) {
    return finder_key(image, address, thumb ? CpuMode::Thumb : CpuMode::Arm);
}

// The ELF name chosen for each code address: a typed symbol over a label, global over weak over
// local, then the shortest and the first in byte order, so the choice never depends on file order.
std::map<uint64_t, std::string> elf_names(const ElfSymbols& elf, bool bios) {
    std::map<uint64_t, const ElfFunction*> best;
    auto rank = [](const ElfFunction& f) {
        int bind_rank = f.binding == 1 ? 0 : f.binding == 2 ? 1 : 2;
        return std::make_tuple(f.typed ? 0 : 1, bind_rank, f.name.size(), f.name);
    };
    for (const ElfFunction& f : elf.functions) {
        // The BIOS's names have no prefix: a reserved name (leading '_') could clash with the host's
        // own run-time library, so such functions keep their default names.
        if (bios && (f.name[0] == '_' || std::isdigit(static_cast<unsigned char>(f.name[0])))) continue;
        uint64_t key = name_key(0, f.address, f.thumb);
        auto it = best.find(key);
        if (it == best.end() || rank(f) < rank(*it->second)) best[key] = &f;
    }
    std::map<uint64_t, std::string> names;
    for (const auto& [key, f] : best) names[key] = sanitize(f->name);
    return names;
}

// Every identifier in `body` that is a key of `known`, in first-use order.
std::vector<std::string> called_names(const std::string& body, const std::unordered_set<std::string>& known) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    size_t i = 0;
    const size_t n = body.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(body[i]);
        if (std::isalpha(c) || c == '_') {
            size_t j = i + 1;
            while (j < n && (std::isalnum(static_cast<unsigned char>(body[j])) || body[j] == '_')) ++j;
            std::string word = body.substr(i, j - i);
            if (known.count(word) && seen.insert(word).second) out.push_back(word);
            i = j;
        } else if (std::isdigit(c)) {
            while (i < n && (std::isalnum(static_cast<unsigned char>(body[i])) || body[i] == '_')) ++i;
        } else {
            ++i;
        }
    }
    return out;
}

struct Side {
    const ImageInput& input;
    uint32_t base;
    bool bios;
    const char* prefix;
};

bool fail(std::string* error, const std::string& text) {
    if (error) *error = "corvexgen: " + text;
    return false;
}

// Runs the finder and the emitter over one image.
bool translate_side(const Side& side, std::vector<Translated>* out, std::vector<std::string>* image_ids,
                    std::string* error) {
    const ImageInput& in = side.input;
    const GeneratorConfig& config = in.config;
    const char* what = side.bios ? "BIOS" : "game";
    FunctionFinder finder(in.bytes.data(), in.bytes.size(), side.base);
    finder.literal_pointer_seeds = config.literal_pointer_seeds;
    finder.resume_all_targets = config.resume_all_targets;
    finder.pointer_table_lo = config.pointer_table_lo;
    finder.pointer_table_hi = config.pointer_table_hi;
    finder.worklist_limit = config.worklist_limit;

    const uint64_t image_end = uint64_t(side.base) + in.bytes.size();
    std::map<std::string, uint16_t> image_index;
    for (const PrivateImageConfig& p : config.private_images) {
        if (p.source < side.base || uint64_t(p.source) + p.size > image_end) {
            return fail(error, std::string(what) + " private image '" + p.id + "' lies outside the image");
        }
        ExecutableImage image;
        image.id = p.id;
        image.base = p.base;
        image.size = p.size;
        image.data = in.bytes.data() + (p.source - side.base);
        image.expected_sha256 = p.sha256;
        image.private_image = true;
        std::string why;
        if (!finder.add_executable_image(image, &why))
            return fail(error, "private image '" + p.id + "': " + why);
        image_index[p.id] = uint16_t(finder.images().index_of_id(p.id));
    }
    auto image_of = [&](const std::string& id, int32_t* out_index) {
        if (id.empty()) return true;
        auto it = image_index.find(id);
        if (it == image_index.end()) return false;
        *out_index = it->second;
        return true;
    };
    if (image_ids) {
        image_ids->assign(kPrivateImageSlots, std::string());
        (*image_ids)[0] = "primary";
        for (const auto& [id, index] : image_index) (*image_ids)[index] = id;
    }

    for (const DataRangeConfig& d : config.data_ranges) {
        int32_t image = -1;
        if (!image_of(d.image, &image))
            return fail(error, "data range names an unknown image '" + d.image + "'");
        finder.add_data_range(d.start, d.end, d.name, image);
    }
    if (in.has_elf && config.elf_data_ranges) {
        for (const ElfRange& r : in.elf.data_regions) finder.add_data_range(r.start, r.end, "elf data", -1);
    }
    // Code the start-up copies to RAM (the ELF's load segments) runs at fixed addresses from the main
    // table.
    std::vector<CodeCopyConfig> copies = config.code_copies;
    if (in.has_elf) {
        for (const ElfCopy& c : in.elf.code_copies) {
            copies.push_back({c.dest, c.source, c.length, "elf load segment", false});
        }
    }
    for (const CodeCopyConfig& c : copies) finder.add_code_copy(c.dest, c.source, c.length, c.name);
    for (const auto& [addr, reason] : config.excludes) finder.add_exclude(addr, reason);

    // Names: ELF symbols, then the configuration's own.
    std::map<uint64_t, std::string> names;
    if (in.has_elf) names = elf_names(in.elf, side.bios);
    std::vector<FunctionSeed> seeds;
    auto seed = [&](uint32_t address, bool thumb) {
        FunctionSeed s;
        s.address = address;
        s.mode = thumb ? CpuMode::Thumb : CpuMode::Arm;
        return s;
    };
    if (side.bios) {
        for (uint32_t vector = 0; vector < 0x20; vector += 4) seeds.push_back(seed(vector, false));
    } else {
        seeds.push_back(seed(side.base, false));  // the cartridge entry branch
    }
    if (in.has_elf) {
        std::set<uint64_t> seeded;
        for (const ElfFunction& f : in.elf.functions) {
            if (seeded.insert(name_key(0, f.address, f.thumb)).second)
                seeds.push_back(seed(f.address, f.thumb));
        }
    }
    std::vector<JumpTableConfig> jump_tables = config.jump_tables;
    if (config.scan_switches) {
        for (const JumpTableConfig& j : scan_switch_tables(in.bytes.data(), in.bytes.size(), side.base)) {
            bool configured = false;
            for (JumpTableConfig& c : jump_tables) {
                if (c.addr != j.addr) continue;
                configured = true;
                c.site = j.site;
            }
            if (!configured) jump_tables.push_back(j);
        }
    }
    // The cases of each known switch site, for its translation to call them by name.
    std::unordered_map<uint32_t, std::vector<uint32_t>> switch_cases;
    for (const JumpTableConfig& j : jump_tables) {
        const uint64_t end = uint64_t(j.addr) + 4ull * j.count;
        if (j.addr < side.base || end > image_end) {
            return fail(error, "jump table at 0x" + hex8(j.addr) + " lies outside the " + what + " image");
        }
        finder.add_data_range(j.addr, uint32_t(end), "jump_table", -1);
        for (uint32_t i = 0; i < j.count; ++i) {
            const uint8_t* p = in.bytes.data() + (j.addr - side.base) + 4 * i;
            uint32_t word =
                uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            bool thumb = j.entries == JumpTableConfig::Entries::Thumb ||
                         (j.entries == JumpTableConfig::Entries::Auto && (word & 1u));
            if (word < side.base || word >= image_end) {
                return fail(error, "jump table at 0x" + hex8(j.addr) + ": entry " + std::to_string(i) +
                                       " (0x" + hex8(word) + ") lies outside the " + what + " image");
            }
            FunctionSeed s = seed(word & (thumb ? ~1u : ~3u), thumb);
            if (j.site != 0) switch_cases[j.site].push_back(s.address);
            char name[40];
            std::snprintf(name, sizeof name, "autojt_%08X_%02u", j.addr, i);
            names.emplace(name_key(0, s.address, thumb), name);
            seeds.push_back(s);
        }
    }
    for (const ExtraFunc& x : config.extra_funcs) {
        FunctionSeed s = seed(x.addr, x.thumb);
        int32_t image = 0;
        if (!image_of(x.image, &image))
            return fail(error, "extra_func names an unknown image '" + x.image + "'");
        s.image = uint16_t(image);
        s.source = x.source;
        if (x.interior) s.interior = *x.interior;
        if (x.dispatch) {
            s.dispatch = *x.dispatch;
            s.dispatch_explicit = true;
        }
        if (x.returns) {
            s.returns = *x.returns;
            s.returns_explicit = true;
        }
        if (!x.name.empty()) names[name_key(s.image, x.addr, x.thumb)] = x.name;
        seeds.push_back(s);
    }
    for (FunctionSeed& s : seeds) {
        auto it = names.find(name_key(s.image, s.address, s.mode == CpuMode::Thumb));
        if (it != names.end()) s.name = it->second;
        std::string why;
        if (!finder.add_seed(s, &why)) return fail(error, why);
    }

    try {
        finder.run(config.function_limit);
    } catch (const std::runtime_error& e) {
        return fail(error, std::string(what) + " discovery stopped by a policy conflict: " + e.what());
    }
    if (finder.stats().worklist_brakes != 0) {
        return fail(error,
                    std::string(what) + " discovery hit the work-list brake; the translation is incomplete");
    }
    std::set<uint32_t> allowed(config.allowed_collisions.begin(), config.allowed_collisions.end());
    std::string collisions;
    size_t unexpected = 0;
    for (const DataRangeCollision& c : finder.collisions()) {
        if (allowed.count(c.address)) continue;
        if (++unexpected <= 8) {
            collisions += "\n  0x" + hex8(c.address) + " (" + c.kind + " from " +
                          (c.function_name.empty() ? std::string("a seed") : c.function_name) + ") in '" +
                          c.range_name + "' 0x" + hex8(c.range_start) + "-0x" + hex8(c.range_end);
        }
    }
    if (unexpected != 0) {
        return fail(error, std::to_string(unexpected) + " unexpected walk(s) into data in the " + what +
                               " image (add [[allow_collision]] once reviewed):" + collisions);
    }

    // Table of each function.
    auto in_copy = [&](uint32_t address, auto pred) {
        for (const CodeCopyConfig& c : copies) {
            if (address >= c.dest && address - c.dest < c.length && pred(c)) return true;
        }
        return false;
    };
    std::vector<Function>& functions = finder.functions();
    out->clear();
    out->reserve(functions.size());
    std::set<std::string> used;
    for (Function& f : functions) {
        const bool thumb = f.mode == CpuMode::Thumb;
        Translated t;
        t.start = f.start;
        t.thumb = thumb;
        t.image = f.image;
        if (side.bios)
            t.table = TableKind::Bios;
        else if (f.image != 0 || in_copy(f.start, [](const CodeCopyConfig& c) { return c.private_table; }))
            t.table = TableKind::Private;
        // Every instruction is a resume point (generator.h says why).
        std::set<uint32_t> points(f.resume_points.begin(), f.resume_points.end());
        for (uint32_t a : f.instructions) {
            if (a > f.start && a < f.end) points.insert(a);
        }
        f.resume_points.assign(points.begin(), points.end());
        t.resume_points = f.resume_points;
        for (uint32_t a : f.instructions) {
            if (a >= f.start && a < f.end) t.instructions.push_back(a);
        }
        auto named = names.find(name_key(f.image, f.start, thumb));
        std::string base_name = named != names.end() ? named->second : f.name;
        std::string name = side.prefix + base_name;
        if (used.count(name)) name += "_" + hex8(f.start);
        if (!is_c_identifier(name) || !used.insert(name).second) {
            return fail(error, "function name '" + name + "' at 0x" + hex8(f.start) +
                                   " is not a usable C identifier");
        }
        f.name = name;
        t.name = name;
        out->push_back(std::move(t));
    }

    // Each table and image calls by name only its own functions.
    std::map<std::pair<int, uint16_t>, std::unordered_map<uint64_t, std::string>> name_maps;
    std::unordered_set<std::string> all_names;
    auto group = [](const Translated& t) { return std::make_pair(int(t.table), t.image); };
    for (const Translated& t : *out) {
        name_maps[group(t)][uint64_t(t.start) * 2 + (t.thumb ? 1 : 0)] = t.name;
        all_names.insert(t.name);
    }
    for (size_t i = 0; i < out->size(); ++i) {
        Translated& t = (*out)[i];
        // The scanned sites lie in this side's own image, never in a private one.
        const bool own_image = t.image == 0 && t.table != TableKind::Private;
        t.body = emit_function_body_str(functions[i], in.bytes.data(), in.bytes.size(), side.base,
                                        name_maps[group(t)], nullptr, nullptr, nullptr, &finder.images(),
                                        /*block_accounting=*/true, own_image ? &switch_cases : nullptr);
        t.calls = called_names(t.body, all_names);
    }
    return true;
}

const char* const kUnitHeader =
    "/* Translated guest code written by corvexgen. Do not edit: regenerate instead. */\n"
    "#include \"runtime/translated_code_api.h\"\n";

std::string unit_text(const std::vector<const Translated*>& functions) {
    std::set<std::string> declared;
    for (const Translated* t : functions) {
        declared.insert(t->name);
        declared.insert(t->calls.begin(), t->calls.end());
    }
    std::string text = kUnitHeader;
    text += "\n";
    for (const std::string& name : declared) text += "void " + name + "(void);\n";
    for (const Translated* t : functions) {
        text += "\nvoid " + t->name + "(void) {\n";
        text += t->body;
        text += "}\n";
    }
    return text;
}

std::string row_text(const Row& r) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "    {0x%08Xu, %u, %u, %u, 0, ", r.address, r.thumb, r.interior, r.image);
    return buf + r.function + "},\n";
}

std::string rows_text(const std::vector<Row>& rows) {
    std::string text;
    for (const Row& r : rows) text += row_text(r);
    if (rows.empty()) text += "    {0u, 0, 0, 0, 0, 0},\n";  // arrays cannot be empty; the length says 0
    return text;
}

std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string declarations(const std::vector<Row>& rows, const char* linkage) {
    std::set<std::string> names;
    for (const Row& r : rows) names.insert(r.function);
    std::string text;
    for (const std::string& n : names) text += std::string(linkage) + "void " + n + "(void);\n";
    return text;
}

std::string count_text(size_t n) {
    return std::to_string(n) + "u";
}

// The C unit of a name table that hands itself to the runtime at start-up: rows of type
// Gba<Type>Row {address, second member, name} in kGba<Type>Map, passed to gba_<fn>_register_cart by
// register_<fn>_map. A table without rows holds one zero row.
struct NameMap {
    const char* title;  // what the rows name, for the opening comment
    const char* type;
    const char* fn;
    const char* second_member;
};

std::string name_map_unit(const NameMap& map, const std::vector<std::string>& rows) {
    const std::string row_type = std::string("Gba") + map.type + "Row";
    const std::string table = std::string("kGba") + map.type + "Map";
    const std::string register_fn = std::string("gba_") + map.fn + "_register_cart";
    std::string text = std::string("/* ") + map.title +
                       ", written by corvexgen. Do not edit: regenerate instead. */\n"
                       "#include <stdint.h>\n\n"
                       "typedef struct " +
                       row_type + " {\n    uint32_t address;\n    " + map.second_member +
                       "\n    const char* name;\n} " + row_type + ";\n\nvoid " + register_fn + "(const " +
                       row_type + "* rows, int count);\n\nconst " + row_type + " " + table + "[] = {\n";
    for (const std::string& row : rows) text += row;
    if (rows.empty()) text += "    {0u, 0u, 0},\n";
    text += "};\n\n__attribute__((constructor)) static void register_" + std::string(map.fn) +
            "_map(void) {\n    " + register_fn + "(" + table + ", " + std::to_string(rows.size()) + ");\n}\n";
    return text;
}

}  // namespace

bool generate(const GeneratorInput& input, Generation* out, std::string* error) {
    *out = Generation{};
    if (input.game.bytes.empty()) return fail(error, "the game image is empty");
    std::vector<Translated> game, bios;
    std::vector<std::string> image_ids;
    if (!translate_side({input.game, kGameBase, false, "gf_"}, &game, &image_ids, error)) {
        return false;
    }
    if (!input.bios.bytes.empty() && !translate_side({input.bios, 0, true, ""}, &bios, nullptr, error)) {
        return false;
    }
    {
        std::set<std::string> game_names;
        for (const Translated& t : game) game_names.insert(t.name);
        for (const Translated& t : bios) {
            if (game_names.count(t.name))
                return fail(error, "BIOS function name '" + t.name + "' is also a game function");
        }
    }

    // Rows. An (address, mode) serves one row in the main table and one per image in the private
    // table: the entry row of a function starting there wins over resume points of others, and of
    // two resume points the function starting first wins.
    Tables& tables = out->tables;
    tables.image_ids = image_ids;
    auto add_rows = [&tables](const Translated& t, std::vector<Row>* rows) {
        rows->push_back({t.start, uint8_t(t.thumb), 0, uint8_t(t.image), t.name, t.start});
        for (uint32_t p : t.resume_points)
            rows->push_back({p, uint8_t(t.thumb), 1, uint8_t(t.image), t.name, t.start});
        for (uint32_t a : t.instructions)
            tables.instructions.push_back({t.table, a, uint8_t(t.thumb), uint8_t(t.image), t.name});
    };
    for (const Translated& t : game) {
        add_rows(t, t.table == TableKind::Private ? &tables.private_rows : &tables.main);
        tables.symbols.push_back({t.start, t.name});
        (t.table == TableKind::Private ? out->summary.private_functions : out->summary.game_functions) += 1;
    }
    for (const Translated& t : bios) add_rows(t, &tables.bios);
    out->summary.bios_functions = bios.size();
    sort_tables(&tables);
    auto dedupe = [&](std::vector<Row>* rows) {
        size_t before = rows->size();
        rows->erase(std::unique(rows->begin(), rows->end(),
                                [](const Row& a, const Row& b) {
                                    return a.image == b.image && a.address == b.address && a.thumb == b.thumb;
                                }),
                    rows->end());
        out->summary.dropped_interior_rows += before - rows->size();
    };
    dedupe(&tables.main);
    dedupe(&tables.private_rows);

    std::map<uint32_t, DataSymbolRow> data;
    for (const DataSymbolConfig& d : input.game.config.data_symbols)
        data.emplace(d.addr, DataSymbolRow{d.addr, d.size, d.name});
    if (input.game.has_elf) {
        std::vector<ElfDataObject> objects = input.game.elf.objects;
        std::sort(objects.begin(), objects.end(), [](const ElfDataObject& a, const ElfDataObject& b) {
            return std::tie(a.address, a.name) < std::tie(b.address, b.name);
        });
        for (const ElfDataObject& o : objects)
            data.emplace(o.address, DataSymbolRow{o.address, o.size, o.name});
    }
    for (const auto& [address, row] : data) tables.data_symbols.push_back(row);
    sort_tables(&tables);

    std::vector<std::string> problems = check_tables(tables);
    if (!problems.empty()) {
        std::string text = "the tables break " + std::to_string(problems.size()) + " invariant(s):";
        for (size_t i = 0; i < problems.size() && i < 12; ++i) text += "\n  " + problems[i];
        return fail(error, text);
    }

    // Units.
    std::vector<std::vector<const Translated*>> units(kGameUnits);
    for (size_t i = 0; i < game.size(); ++i) units[i % kGameUnits].push_back(&game[i]);
    for (unsigned u = 0; u < kGameUnits; ++u) {
        char name[32];
        std::snprintf(name, sizeof name, "recompiled_%03u.c", u);
        out->files.push_back({name, unit_text(units[u])});
    }
    std::vector<const Translated*> bios_unit;
    for (const Translated& t : bios) bios_unit.push_back(&t);
    out->files.push_back({"bios_recompiled.c", unit_text(bios_unit)});

    const size_t main_n = tables.main.size(), bios_n = tables.bios.size(),
                 priv_n = tables.private_rows.size();
    std::string header =
        "/* Generated dispatch tables, written by corvexgen. Do not edit: regenerate instead. */\n"
        "#pragma once\n#include <stdint.h>\n\n#include \"runtime/dispatch.h\"\n\nextern \"C\" {\n"
        "extern const DispatchEntry kDispatchTable[];\nextern const uint32_t kDispatchTableLen;\n"
        "extern const DispatchEntry kBiosDispatchTable[];\nextern const uint32_t kBiosDispatchTableLen;\n"
        "extern const char* const kPrivateImageIds[8];\n"
        "extern const uint64_t kPrivateIndexKey[];\nextern const uint32_t kPrivateIndexSlot[];\n"
        "extern const DispatchEntry kPrivateDispatchTable[];\nextern const uint32_t "
        "kPrivateDispatchTableLen;\n"
        "}\n\nnamespace corvex {\n"
        "// Every generated table in the form set_dispatch_tables takes.\n"
        "extern const DispatchTables kGeneratedDispatchTables;\n}  // namespace corvex\n";
    out->files.push_back({"generated_tables.h", header});

    std::string dispatch = std::string(kUnitHeader) + "#include \"generated_tables.h\"\n\n";
    std::vector<Row> main_and_private = tables.main;
    main_and_private.insert(main_and_private.end(), tables.private_rows.begin(), tables.private_rows.end());
    dispatch += declarations(main_and_private, "extern \"C\" ");
    dispatch += "\nconst DispatchEntry kDispatchTable[] = {\n" + rows_text(tables.main) + "};\n";
    dispatch += "const uint32_t kDispatchTableLen = " + count_text(main_n) + ";\n";
    dispatch += "\nconst char* const kPrivateImageIds[8] = {";
    for (size_t i = 0; i < kPrivateImageSlots; ++i) {
        dispatch += i ? ", " : "";
        dispatch += tables.image_ids[i].empty() ? "nullptr" : c_string(tables.image_ids[i]);
    }
    dispatch += "};\n\nconst uint64_t kPrivateIndexKey[] = {\n";
    for (uint64_t k : tables.private_keys) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "    0x%09llXull,\n", static_cast<unsigned long long>(k));
        dispatch += buf;
    }
    if (priv_n == 0) dispatch += "    0u,\n";
    dispatch += "};\nconst uint32_t kPrivateIndexSlot[] = {\n";
    for (uint32_t s : tables.private_slots) dispatch += "    " + count_text(s) + ",\n";
    if (priv_n == 0) dispatch += "    0u,\n";
    dispatch +=
        "};\nconst DispatchEntry kPrivateDispatchTable[] = {\n" + rows_text(tables.private_rows) + "};\n";
    dispatch += "const uint32_t kPrivateDispatchTableLen = " + count_text(priv_n) + ";\n";
    // The lengths are repeated as literals so that the record is constant-initialised.
    dispatch +=
        "\nnamespace corvex {\nconst DispatchTables kGeneratedDispatchTables = {\n"
        "    kDispatchTable, " +
        count_text(main_n) +
        ",\n"
        "    kBiosDispatchTable, " +
        count_text(bios_n) +
        ",\n"
        "    kPrivateDispatchTable, " +
        count_text(priv_n) +
        ",\n"
        "    kPrivateIndexKey, kPrivateIndexSlot, kPrivateImageIds,\n"
        "    " +
        c_string(gba::sha1(input.game.bytes.data(), input.game.bytes.size()).hex()) + ", " +
        (input.bios.bytes.empty() ? std::string("nullptr")
                                  : c_string(gba::sha1(input.bios.bytes.data(), input.bios.bytes.size()).hex())) +
        ",\n};\n}  // namespace corvex\n";
    out->files.push_back({"dispatch_table.cpp", dispatch});

    std::string bios_table = std::string(kUnitHeader) + "#include \"runtime/dispatch_table.h\"\n\n";
    bios_table += declarations(tables.bios, "");
    bios_table += "\nconst DispatchEntry kBiosDispatchTable[] = {\n" + rows_text(tables.bios) + "};\n";
    bios_table += "const uint32_t kBiosDispatchTableLen = " + count_text(bios_n) + ";\n";
    out->files.push_back({"bios_dispatch_table.c", bios_table});

    std::vector<std::string> symbol_rows;
    for (const SymbolRow& s : tables.symbols) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "    {0x%08Xu, 0u, ", s.address);
        symbol_rows.push_back(buf + c_string(s.name) + "},\n");
    }
    out->files.push_back({"symbol_map.c", name_map_unit({"Guest function names", "Symbol", "symbol",
                                                         "uint32_t reserved; /* 0 */"},
                                                        symbol_rows)});

    std::vector<std::string> data_rows;
    for (const DataSymbolRow& d : tables.data_symbols) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "    {0x%08Xu, %uu, ", d.address, d.size);
        data_rows.push_back(buf + c_string(d.name) + "},\n");
    }
    out->files.push_back(
        {"data_symbol_map.c", name_map_unit({"Guest data object names", "DataSymbol", "data_symbol",
                                             "uint32_t size; /* bytes; 0 counts as 32 */"},
                                            data_rows)});
    return true;
}

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

bool write_generation(const std::string& folder, const Generation& generation, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(error, "cannot create " + folder + ": " + ec.message());
    for (const GeneratedFile& f : generation.files) {
        const std::string path = folder + "/" + f.name;
        std::vector<uint8_t> old;
        if (read_file(path, &old) && old.size() == f.text.size() &&
            std::equal(old.begin(), old.end(), f.text.begin(),
                       [](uint8_t a, char b) { return a == uint8_t(b); })) {
            continue;
        }
        const std::string tmp = path + ".tmp";
        {
            std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
            o.write(f.text.data(), std::streamsize(f.text.size()));
            if (!o) return fail(error, "cannot write " + tmp);
        }
        std::filesystem::rename(tmp, path, ec);
        if (ec) return fail(error, "cannot replace " + path + ": " + ec.message());
    }
    return true;
}

}  // namespace corvex::gen
