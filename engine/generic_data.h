#pragma once
// Data objects handed to a module through dispatch code 26 (kCapabilityGenericData). The scripts
// build one from a table ({type = "path", path = ...}), dispatch it, copy errorMessage back into the
// table and delete the object; the module only reads it and may fill errorMessage. Control thread.

#include <string>
#include <utility>

class GenericData {
public:
    GenericData() = default;
    virtual ~GenericData() = default;

    // The kind of data this object carries ("path" for GenericPathData); empty for the base.
    virtual std::string getKind() const;

    std::string errorMessage;  // filled by the module when it fails
};

class GenericPathData : public GenericData {
public:
    GenericPathData() = default;
    explicit GenericPathData(std::string filePath) : path(std::move(filePath)) {}

    std::string getKind() const override;

    std::string path;  // UTF-8
};
