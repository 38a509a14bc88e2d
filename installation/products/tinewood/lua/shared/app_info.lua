-- The product as every script sees it.

return {
  name = 'Tinewood',
  vendor = 'Quillory',
  lowerCaseUnqualifiedName = 'tinewood',
  version = '4.3.2',
  stateFormat = 'tinewood-state',
  stateVersion = 1,
  defaultViewWidth = 960,
  defaultViewHeight = 540,
}
