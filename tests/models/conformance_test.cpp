// vorlant-modelinfo on models made by others, against the facts an
// independent reader took from the same files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "../support/engine_run.h"
#include "fixtures.h"
#include "json.h"

namespace {

// Takes the directory from VORLANT_CONFORMANCE_DIR when it is set, otherwise a fixed shared path;
// the oracle file and every model it lists are looked up under this directory.
std::string conformanceDir() {
    const char* env = getenv("VORLANT_CONFORMANCE_DIR");
    return env ? env : "/work/shared/conformance";
}

struct ToolOutput {
    int exitCode = -1;
    std::string err;
    json::Value info;
};

// Runs the built tool on one path and keeps its exit code and standard error. Standard output is
// parsed only on exit 0, so after a failure info stays Null, and key lookups on it keep returning
// Null.
ToolOutput modelinfo(const std::string& path) {
    ToolOutput out;
    auto r = testsupport::runProgram({std::string(VORLANT_BINARY_DIR) + "/vorlant-modelinfo", path});
    out.exitCode = r.exitCode;
    out.err = r.err;
    if (r.exitCode == 0) {
        EXPECT_TRUE(json::parse(r.out, out.info)) << "not JSON:\n" << r.out;
    }
    return out;
}

// Checks a three-number vector with a tolerance that scales with the expected value: want 250
// allows 0.0251, want 0 allows 0.0001. The ASSERT returns only from this helper, so the caller's
// other checks still run.
void expectBox(const json::Value& got, const json::Value& want, const std::string& what) {
    ASSERT_EQ(got.size(), 3u) << what;
    for (size_t k = 0; k < 3; k++)
        EXPECT_NEAR(got[k].number, want[k].number, 1e-4 * (1 + std::fabs(want[k].number))) << what << "[" << k << "]";
}

// Every test here reads the oracle first and skips when the read text is empty, so a machine
// without the conformance set reports skips, not failures.
class Conformance : public ::testing::Test {
protected:
    void SetUp() override {
        std::string text = testsupport::readFile(conformanceDir() + "/models.oracle.json");
        if (text.empty()) GTEST_SKIP() << "no conformance files at " << conformanceDir();
        ASSERT_TRUE(json::parse(text, oracle));
    }
    json::Value oracle;
};

}  // namespace

// Each oracle entry is sent down the branch for the format the independent reader recorded, and
// the tool's JSON is compared with that entry's file_facts.
TEST_F(Conformance, ModelInfoAgreesWithTheFileFacts) {
    int checked3ds = 0, checkedLwo = 0;
    for (const json::Value& entry : oracle["files"].items) {
        const std::string file = entry["file"].text;
        const json::Value& facts = entry["file_facts"];
        SCOPED_TRACE(file);
        ToolOutput out = modelinfo(conformanceDir() + "/" + file);
        const json::Value& info = out.info;

        if (facts["format"].text == "3DS") {
            ASSERT_EQ(out.exitCode, 0) << out.err;
            EXPECT_EQ(info["kind"].number, 1);
            const json::Value& objects = facts["objects"];
            ASSERT_EQ(info["meshes"].size(), objects.size());
            for (size_t i = 0; i < objects.size(); i++) {
                const json::Value& mesh = info["meshes"][i];
                const json::Value& object = objects[i];
                std::string what = file + " object " + object["name"].text;
                EXPECT_EQ(mesh["name"].text, object["name"].text);
                // The tool splits faces into opaque and transparent counts, so only their sum can
                // equal the file's face count.
                EXPECT_EQ(mesh["faces"].number + mesh["transparent_faces"].number, object["faces"].number) << what;
                EXPECT_EQ(mesh["vertices"].number, object["vertices"].number) << what;
                // An oracle object without engine_min must come back with a null min; otherwise
                // both corners are compared with the oracle's engine_min and engine_max values.
                if (object["engine_min"].isNull()) {
                    EXPECT_TRUE(mesh["min"].isNull()) << what;
                } else {
                    expectBox(mesh["min"], object["engine_min"], what + " min");
                    expectBox(mesh["max"], object["engine_max"], what + " max");
                }
            }
            const json::Value& materials = facts["materials"];
            ASSERT_EQ(info["materials"].size(), materials.size());
            int transparentObjects = 0;
            for (size_t i = 0; i < materials.size(); i++) {
                const json::Value& got = info["materials"][i];
                EXPECT_EQ(got["name"].text, materials[i]["name"].text);
                // The oracle stores percent and the tool a fraction, so 50 percent must read as
                // 0.5.
                EXPECT_NEAR(got["transparency"].number, materials[i]["transparency_percent"].number / 100, 1e-6);
                const json::Value& maps = materials[i]["texture_maps"];
                // With no texture maps the tool must report null; otherwise it must report the
                // last map listed, e.g. [a.tga, b.tga] gives b.tga.
                if (maps.size() == 0)
                    EXPECT_TRUE(got["texture_file"].isNull()) << got["name"].text;
                else
                    EXPECT_EQ(got["texture_file"].text, maps[maps.size() - 1].text);
            }
            // Adds one for every pair of object group and material whose names match and whose
            // transparency is nonzero, so an object with two such groups counts twice.
            for (const json::Value& object : objects.items)
                for (const json::Value& group : object["face_material_groups"].items)
                    for (const json::Value& m : materials.items)
                        if (m["name"].text == group["material"].text && m["transparency_percent"].number != 0)
                            transparentObjects++;
            EXPECT_EQ(info["transparent_mesh_count"].number, transparentObjects);
            checked3ds++;
        } else if (facts["format"].text == "LWO:LWO2") {
            ASSERT_EQ(out.exitCode, 0) << out.err;
            EXPECT_EQ(info["kind"].number, 2);
            const json::Value& layers = facts["layers"];
            ASSERT_EQ(info["meshes"].size(), layers.size());
            for (size_t i = 0; i < layers.size(); i++) {
                const json::Value& mesh = info["meshes"][i];
                std::string what = file + " layer " + std::to_string(i);
                EXPECT_EQ(mesh["vertices"].number, layers[i]["points"].number) << what;
                EXPECT_EQ(mesh["faces"].number + mesh["transparent_faces"].number, layers[i]["polygons"]["FACE"].number)
                    << what;
                expectBox(mesh["min"], layers[i]["min"], what + " min");   // no axis change for LightWave
                expectBox(mesh["max"], layers[i]["max"], what + " max");
            }
            // Only the counts of tags and clips are compared, not their contents.
            EXPECT_EQ(info["tag_count"].number, facts["tags"].size());
            EXPECT_EQ(info["clip_count"].number, facts["clips"].size());
            ASSERT_EQ(info["materials"].size(), facts["surfaces"].size());
            for (size_t i = 0; i < facts["surfaces"].size(); i++) {
                const json::Value& got = info["materials"][i];
                EXPECT_EQ(got["name"].text, facts["surfaces"][i].text);
                // Only COLR, DIFF, GLOS and the image block are read: TRAN is not.
                EXPECT_EQ(got["transparency"].number, 0);
                // The surface's image is the one the independent library names.
                std::string expected;
                // The expected image is the first diffuse texture of the independent library's
                // material with the same name. If that name appears more than once, the last match
                // wins.
                for (const json::Value& m : entry["assimp"]["materials"].items)
                    if (m["name"].text == got["name"].text && m["diffuse_textures"].size() > 0)
                        expected = m["diffuse_textures"][0].text;
                if (expected.empty())
                    EXPECT_TRUE(got["texture_file"].isNull()) << got["name"].text;
                else
                    EXPECT_EQ(got["texture_file"].text, expected);
            }
            checkedLwo++;
        } else {
            // LWOB and anything else: refused.
            EXPECT_EQ(out.exitCode, 1);
            // Every format other than 3DS and LWO2 must be refused with exit 1 and this exact
            // phrase on standard error.
            EXPECT_NE(out.err.find("neither a 3DS nor a LightWave LWO2 file"), std::string::npos) << out.err;
        }
    }
    // Fixed counts make the test fail, rather than pass quietly, when fewer entries than expected
    // reach the 3DS or LWO2 branches.
    EXPECT_EQ(checked3ds, 4);
    EXPECT_EQ(checkedLwo, 3);
}

TEST(ModelInfo, DamagedAndMissingFiles) {
    std::string dir = testsupport::makeTempDir("vorlant-modelinfo");
    std::string bad = dir + "/bad.3ds";
    using namespace fixtures;
    // The vertex chunk claims 5 vertices but carries one float (4 bytes), far short of 5 × 12 = 60
    // bytes, so the tool must refuse the file.
    testsupport::writeFile(bad, file3ds(object3ds("A", chunk(0x4110, le16(5) + lef(1)))));
    ToolOutput out = modelinfo(bad);
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_NE(out.err.find("5 vertices do not fit"), std::string::npos) << out.err;
    // A path that was never written must give exit 1 and a "cannot open" message.
    out = modelinfo(dir + "/absent.lwo");
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_NE(out.err.find("cannot open"), std::string::npos) << out.err;
    testsupport::runProgram({"rm", "-rf", dir});
}

// Several models in one run, one of them missing: an array in argument order,
// the missing one as an error entry, exit 1. Each texture is looked up next
// to its model as the engine looks it up (ignoring case when the exact
// spelling is absent); from standard input there is no folder to look in.
TEST(ModelInfo, SeveralFilesAndTheirTextures) {
    using namespace fixtures;
    std::string dir = testsupport::makeTempDir("vorlant-modelinfo");
    auto model = [](const char* texture) {
        return fileLwo(tags({"S"}) + clip(1, texture) + surf("S", colr(1, 1, 1) + blokImage(1)) + layr() +
                       pnts({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) + pols({{0, 1, 2}}) + ptag({{0, 0}}));
    };
    // The model names Skin.PNG but the file beside it is skin.png, so it can only be found by the
    // lookup that ignores case.
    testsupport::writeFile(dir + "/a/one.lwo", model("Skin.PNG"));
    testsupport::writeFile(dir + "/a/skin.png", "not read, only found");
    // gone.tga is never written, so the second model's texture must be reported as missing.
    testsupport::writeFile(dir + "/b/two.lwo", model("gone.tga"));
    std::string tool = std::string(VORLANT_BINARY_DIR) + "/vorlant-modelinfo";
    // The third path does not exist, so the run exits 1 even though the first two models load.
    auto r = testsupport::runProgram({tool, dir + "/a/one.lwo", dir + "/b/two.lwo", dir + "/absent.3ds"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    json::Value all;
    ASSERT_TRUE(json::parse(r.out, all)) << r.out;
    ASSERT_EQ(all.kind, json::Value::Array);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["materials"][0]["texture_file"].text, "Skin.PNG");
    EXPECT_EQ(all[0]["materials"][0]["texture_exists"].kind, json::Value::Bool);
    EXPECT_TRUE(all[0]["materials"][0]["texture_exists"].boolean);
    EXPECT_FALSE(all[1]["materials"][0]["texture_exists"].boolean);
    EXPECT_EQ(all[2]["file"].text, dir + "/absent.3ds");
    EXPECT_NE(all[2]["error"].text.find("cannot open"), std::string::npos);

    // The shell feeds the model through standard input under the name "-". The tool then has no
    // folder to search, so texture_exists must be null, not false.
    auto piped = testsupport::runProgram({"/bin/sh", "-c", tool + " - < " + dir + "/a/one.lwo"});
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    json::Value one;
    ASSERT_TRUE(json::parse(piped.out, one)) << piped.out;
    EXPECT_EQ(one["file"].text, "-");
    EXPECT_EQ(one["mesh_count"].number, 1);
    EXPECT_TRUE(one["materials"][0]["texture_exists"].isNull());
    testsupport::runProgram({"rm", "-rf", dir});
}
