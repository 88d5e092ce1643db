# Writes OUT, a C++ source holding each feature definition's text, so that the program
# answers GetFeatureDefinition with the very file in the tree, wherever it is installed.
# Called as: cmake -DOUT=... -DFILES="a;b" -P EmbedFeatures.cmake
set(body "// Made at build time from remote/features/*.sila.xml.\n#include \"remote/FeatureDefinitions.h\"\n\nconst std::vector<FeatureDefinitions::Entry>& FeatureDefinitions::All() {\n    static const std::vector<Entry> all = {\n")
foreach(file IN LISTS FILES)
  file(READ ${file} text)
  get_filename_component(name ${file} NAME)
  string(REPLACE ".sila.xml" "" name ${name})
  string(APPEND body "        {\"${name}\", R\"zelkfdl(${text})zelkfdl\"},\n")
endforeach()
string(APPEND body "    };\n    return all;\n}\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
