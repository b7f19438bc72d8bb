"""Stand-in for the analysis preferences."""

kAnalyzeFunctionCalls = 'duvadera.analyze-function-calls'
