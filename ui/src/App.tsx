// The page's root component; the workspace views mount inside it.
export function App() {
  return (
    <div className="flex h-full items-center justify-center bg-neutral-950 text-neutral-200">
      BrambleYard
    </div>
  );
}
