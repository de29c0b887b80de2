#pragma once

#include <string>
#include <vector>

namespace LURNA {

// One object of a bucket listing, every field as the listing's text.
struct AWS_Object {
  std::string key;
  std::string lastModified;
  std::string eTag;
  std::string size;
  std::string ownerId;
  std::string ownerDisplayName;
  std::string storageClass;
};

// One bucket of the account listing, with its objects once they are listed.
struct AWS_Bucket {
  std::string name;
  std::string creationDate;
  std::vector<AWS_Object> objects;
};

}  // namespace LURNA
