# duvadera.recencydict: the recency-ordered dictionary of the analysis caches.
tarv_py_module(duvadera_recencydict MODULE duvadera.recencydict SOURCES recencydict.cpp)
target_compile_options(duvadera_recencydict PRIVATE
  -Wall -Wextra -Wno-missing-field-initializers -Wno-cast-function-type)
