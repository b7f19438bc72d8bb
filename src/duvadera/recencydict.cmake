# duvadera.recencydict: the recency-ordered dictionary of the analysis caches.
tarv_py_module(duvadera_recencydict MODULE duvadera.recencydict
  SOURCES recencydict/module.cpp recencydict/item.cpp recencydict/list.cpp
          recencydict/dict.cpp recencydict/iter.cpp)
