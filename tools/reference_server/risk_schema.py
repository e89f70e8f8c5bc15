"""The risk protocol's messages for python3-protobuf, built at run time from
a descriptor written here by hand (no protoc needed). Numbers, labels, types
and enumerator values are those of the wire format; texts are declared as
bytes (the same wire type) so that any byte string the client sends decodes.
"""

from google.protobuf import descriptor_pb2, descriptor_pool

try:
    from google.protobuf import message_factory as _mf
except ImportError:  # pragma: no cover
    _mf = None

F = descriptor_pb2.FieldDescriptorProto
OPTIONAL, REQUIRED, REPEATED = F.LABEL_OPTIONAL, F.LABEL_REQUIRED, F.LABEL_REPEATED

ENUMS = {
    "TextListKind": [("TEXT_LIST_KIND_0", 0), ("TEXT_LIST_KIND_1", 1)],
    "OsType": [("OS_TYPE_0", 0), ("OS_TYPE_1", 1), ("OS_TYPE_2", 2)],
    "ClientKind": [("CLIENT_KIND_0", 0), ("CLIENT_KIND_1", 1), ("CLIENT_KIND_2", 2),
                   ("CLIENT_KIND_3", 3)],
    "MessageKind": [("KIND_1001", 1001), ("KIND_DEVICE_TOKEN", 1002), ("KIND_1003", 1003),
                    ("KIND_1004", 1004), ("KIND_1005", 1005), ("KIND_1006", 1006),
                    ("KIND_1007", 1007)],
    "ResponseStatus": [("STATUS_E10006", -10006), ("STATUS_E10005", -10005),
                       ("STATUS_E10004", -10004), ("STATUS_E10003", -10003),
                       ("STATUS_E10002", -10002), ("STATUS_E10001", -10001),
                       ("STATUS_OK", 0)],
}

B, I32, I64, E, M = F.TYPE_BYTES, F.TYPE_INT32, F.TYPE_INT64, F.TYPE_ENUM, F.TYPE_MESSAGE

# message -> [(name, number, label, type, type name)]
MESSAGES = [
    ("TextValue", [("text", 1, REQUIRED, B, None)]),
    ("TextList", [("kind", 1, REQUIRED, E, ".risk.TextListKind"),
                  ("items", 2, REPEATED, B, None)]),
    ("KeyValueList", [("entries", 1, REPEATED, M, ".risk.KeyValueList.KeyValue"),
                      ("extras", 2, REPEATED, M, ".risk.KeyValueList.KeyValue")]),
    ("TokenBody", [("token", 1, REQUIRED, B, None)]),
    ("ClientHeader", [("sdk_version", 1, OPTIONAL, B, None),
                      ("host_text", 2, OPTIONAL, B, None),
                      ("host_number", 3, OPTIONAL, I32, None),
                      ("app_key", 4, OPTIONAL, B, None),
                      ("os_type", 5, OPTIONAL, E, ".risk.OsType"),
                      ("api_level", 6, OPTIONAL, B, None),
                      ("reserved_text_7", 7, OPTIONAL, B, None),
                      ("marker", 8, OPTIONAL, I32, None),
                      ("package_name", 9, OPTIONAL, B, None),
                      ("client_kind", 10, OPTIONAL, E, ".risk.ClientKind")]),
    ("RequestEnvelope", [("header", 1, REQUIRED, M, ".risk.ClientHeader"),
                         ("kind", 2, REQUIRED, E, ".risk.MessageKind"),
                         ("body", 3, REQUIRED, B, None)]),
    ("ResponseEnvelope", [("kind", 1, REQUIRED, E, ".risk.MessageKind"),
                          ("body", 2, REQUIRED, B, None),
                          ("status", 3, REQUIRED, E, ".risk.ResponseStatus")]),
    ("Int64Pair", [("first", 1, OPTIONAL, I64, None), ("second", 2, OPTIONAL, I64, None)]),
]
NESTED = {"KeyValueList": ("KeyValue", [("key", 1, REQUIRED, B, None),
                                        ("value", 2, REQUIRED, B, None)])}


def _add_fields(msg, fields):
    for name, number, label, ftype, type_name in fields:
        f = msg.field.add(name=name, number=number, label=label, type=ftype)
        if type_name:
            f.type_name = type_name


def _build():
    fdp = descriptor_pb2.FileDescriptorProto(name="risk_reference.proto", package="risk",
                                             syntax="proto2")
    for name, values in ENUMS.items():
        e = fdp.enum_type.add(name=name)
        for vname, number in values:
            e.value.add(name=vname, number=number)
    for name, fields in MESSAGES:
        msg = fdp.message_type.add(name=name)
        if name in NESTED:
            nested_name, nested_fields = NESTED[name]
            _add_fields(msg.nested_type.add(name=nested_name), nested_fields)
        _add_fields(msg, fields)
    pool = descriptor_pool.DescriptorPool()
    pool.AddSerializedFile(fdp.SerializeToString())
    classes = {}
    for name, _ in MESSAGES:
        desc = pool.FindMessageTypeByName("risk." + name)
        if hasattr(_mf, "GetMessageClass"):
            classes[name] = _mf.GetMessageClass(desc)
        else:
            classes[name] = _mf.MessageFactory(pool).GetPrototype(desc)
    return classes


_CLASSES = _build()
RequestEnvelope = _CLASSES["RequestEnvelope"]
ResponseEnvelope = _CLASSES["ResponseEnvelope"]
KeyValueList = _CLASSES["KeyValueList"]
TokenBody = _CLASSES["TokenBody"]
ClientHeader = _CLASSES["ClientHeader"]

MESSAGE_KINDS = {v for _, v in ENUMS["MessageKind"]}
RESPONSE_STATUSES = {v for _, v in ENUMS["ResponseStatus"]}
KIND_DEVICE_TOKEN = 1002
