/*
 * Copies device, file transfer and S3 signing records member by member between C++ fields and JSON
 * objects. The JSON names equal the field names. For devices and transfers, reader and writer
 * cover the same members with the same types, so a new field has to be added to both or it is lost
 * on a round trip. The S3 record has only a writer.
 */
#include "cloud/transfer_records.h"

namespace LURNA {

// The result of FromJson is dropped here. A caller that must know whether the id was read should
// default-construct the record and call FromJson itself.
DeviceInfo::DeviceInfo(const JsonObject& json) { FromJson(json); }

bool DeviceInfo::FromJson(const JsonObject& json) {
  if (!json.GetInt("id", id)) return false;
  // The id alone decides whether the device is valid. The results below are ignored, so an object
  // that holds nothing but an id is still accepted.
  json.GetInt("account_id", account_id);
  json.GetInt("profile_id", profile_id);
  json.GetString("machine_id", machine_id);
  json.GetString("machine_ip", machine_ip);
  json.GetString("machine_name", machine_name);
  json.GetString("client_type", client_type);
  json.GetString("client_version", client_version);
  json.GetString("expiry_date", expiry_date);
  json.GetInt("enabled", enabled);
  json.GetInt("active", active);
  return true;
}

JsonObject DeviceInfo::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  json.SetInt("account_id", account_id);
  json.SetInt("profile_id", profile_id);
  json.SetString("machine_id", machine_id);
  json.SetString("machine_ip", machine_ip);
  json.SetString("machine_name", machine_name);
  json.SetString("client_type", client_type);
  json.SetString("client_version", client_version);
  json.SetString("expiry_date", expiry_date);
  // Both flags are ints in the record and stay numbers in the JSON rather than becoming booleans,
  // which matches how FromJson reads them.
  json.SetInt("enabled", enabled);
  json.SetInt("active", active);
  return json;
}

// Construction gives no sign of missing members; only the fields themselves can show what the
// object held.
FileTransferInfo::FileTransferInfo(const JsonObject& json) { FromJson(json); }

void FileTransferInfo::FromJson(const JsonObject& json) {
  json.GetInt("id", id);
  json.GetInt("direction", direction);
  json.GetInt64("modified_at", modified_at);
  json.GetInt("account_id", account_id);
  json.GetString("machine_id", machine_id);
  json.GetInt("media_id", media_id);
  json.GetInt("media_file_id", media_file_id);
  json.GetInt("encoder_job_id", encoder_job_id);
  json.GetInt("product_code", product_code);
  json.GetInt("number_of_encoder_jobs", number_of_encoder_jobs);
  json.GetInt("server_id", server_id);
  json.GetString("username", username);
  json.GetString("password", password);
  json.GetString("user_agent", user_agent);
  json.GetInt("library_id", library_id);
  json.GetString("file_name", file_name);
  json.GetString("file_path", file_path);
  json.GetString("base_url", base_url);
  json.GetString("upload_url", upload_url);
  // The name is not checked against TransferStatus, so one that the enum lacks passes through the
  // record unchanged.
  json.GetString("status", status);
  json.GetString("luhash", luhash);
  json.GetString("client_path", client_path);
  json.GetString("title", title);
  // Sizes need 64 bits: an int ends at 2,147,483,647, one less than the bytes in a 2 GiB file.
  json.GetInt64("filesize", filesize);
  json.GetInt64("bytes_loaded", bytes_loaded);
  json.GetInt64("bytes_total", bytes_total);
}

JsonObject FileTransferInfo::ToJson() const {
  JsonObject json;
  json.SetInt("id", id);
  json.SetInt("direction", direction);
  json.SetInt64("modified_at", modified_at);
  json.SetInt("account_id", account_id);
  json.SetString("machine_id", machine_id);
  json.SetInt("media_id", media_id);
  json.SetInt("media_file_id", media_file_id);
  json.SetInt("encoder_job_id", encoder_job_id);
  json.SetInt("product_code", product_code);
  json.SetInt("number_of_encoder_jobs", number_of_encoder_jobs);
  json.SetInt("server_id", server_id);
  // The login data is part of the object, so text made from it needs masking before it goes to a
  // log.
  json.SetString("username", username);
  json.SetString("password", password);
  json.SetString("user_agent", user_agent);
  json.SetInt("library_id", library_id);
  json.SetString("file_name", file_name);
  json.SetString("file_path", file_path);
  json.SetString("base_url", base_url);
  json.SetString("upload_url", upload_url);
  json.SetString("status", status);
  json.SetString("luhash", luhash);
  json.SetString("client_path", client_path);
  json.SetString("title", title);
  json.SetInt64("filesize", filesize);
  json.SetInt64("bytes_loaded", bytes_loaded);
  json.SetInt64("bytes_total", bytes_total);
  return json;
}

// Every member is written even when empty, and acl is "public-read" unless whoever filled the
// record replaced it.
JsonObject S3HeadersInfo::ToJson() const {
  JsonObject json;
  json.SetString("bucket", bucket);
  json.SetString("key", key);
  json.SetString("acl", acl);
  json.SetString("aws_id", aws_id);
  json.SetString("signature", signature);
  json.SetString("canonical", canonical);
  json.SetString("headers", headers);
  return json;
}

}  // namespace LURNA
