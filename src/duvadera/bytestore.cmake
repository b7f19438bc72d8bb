# duvadera.bytestore: the growable byte store and the encoded-blob reader.
tarv_py_module(duvadera_bytestore MODULE duvadera.bytestore SOURCES bytestore.cpp)
target_compile_options(duvadera_bytestore PRIVATE
  -Wall -Wextra -Wno-missing-field-initializers -Wno-cast-function-type)
